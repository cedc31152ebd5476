import type { ApiClient } from '../service/client';
import type { AccountHooks, AuthState } from '../service/authStore';
import type { GroupRecord, UserRecord as ServiceUser } from '../service/records';
import { capabilityCache, diskCache, startConfigHydration } from './caches';
import { canonicalCapability } from './capabilities';
import type { BindingSource } from './binding';
import type { TaskModels } from '../../core/settings/taskModels';
import { createCapabilityLoader, type CapabilityLoader } from './ensureModelCap';
import { findGroup, groupModelCatalog } from './groupCatalog';
import { applyModelSelection, ModelSelections, SELECTION_UID_KEY, type SelectionProvider } from './selection';
import { pageStorage } from '../../core/boot/pageStorage';
import { serverConfig } from './serverConfig';
import type { ModelCapability } from '../capability';
import type { ModelGroup, UserRecord } from './types';
import { clearAccountCaches, scheduleIdleWarmup, type QueryClientLike } from './warmup';

/** What the gateway store offers the catalog (kept structural so the catalog does not import it). */
export interface GatewayGroups {
  mergeGroups(groups: ModelGroup[]): ModelGroup[];
  userInfoFor(groupCode: string, user: UserRecord, serviceGroups?: ModelGroup[]): UserRecord;
  modelCapability(groupCode: string, model: string): { cap?: unknown; func?: unknown } | undefined;
  /** The gateway whose group this is, if one exists. */
  getByGroup(groupCode: string): unknown;
  turnCapability?(groupCode: string, model: string, signal?: AbortSignal): Promise<unknown>;
  load?(): Promise<void>;
  subscribe?(listener: () => void): () => void;
}

/** The account's model catalog the root builds once: the groups a send binds to, capabilities, selections. */
export interface ModelCatalog {
  /**
   * The groups a send may bind to: the service's (as last fetched) with the gateway groups as the
   * gateway store shows them now, so a gateway added, edited or turned off counts at once.
   */
  bindingGroups(): ModelGroup[];
  /** The capability of a model, loading its group's capabilities when none are cached. */
  ensureModelCap: CapabilityLoader;
  /** The account, the binding groups and the gateways' capabilities, as the model binding reads them. */
  binding: BindingSource;
  /** The account's model selection, this device's or the controlled computer's. */
  selections: ModelSelections;
  /** Applies the account's selection (and its allowed groups) to an account record. */
  applySelection(user: UserRecord): UserRecord;
  gateways: GatewayGroups;
}

/** The account state the catalog reads: the signed-in account and the re-applying of its client view. */
export interface CatalogAccount {
  getState(): Pick<AuthState, 'user' | 'reapplyClientView'>;
}

export interface ModelCatalogOptions {
  gateways: GatewayGroups;
  /** The page's account store. */
  account: CatalogAccount;
  /** Reloads the account record of a group with its capabilities (the service client's `userInfo`). */
  loadGroupCaps(group: string, signal?: AbortSignal): Promise<void>;
  /** The controlled computer's selection while there is one. */
  remoteSelection: () => SelectionProvider | null;
  /** The task-model override rules in force (the settings'). */
  taskModelOverrides: () => TaskModels | undefined;
}

const uidText = (uid: unknown) => (uid === undefined || uid === null ? '' : String(uid));
const asUser = (user: ServiceUser | undefined | null) => (user ?? undefined) as unknown as UserRecord | undefined;
const groupsNow = () => diskCache.data<ModelGroup[]>('groups') ?? [];

/** The signed-in account as the catalog reads it (its uid as text), or nothing. */
function catalogUser(account: CatalogAccount): UserRecord | undefined {
  const user = asUser(account.getState().user);
  return user?.uid !== undefined && user.uid !== null ? { ...user, uid: uidText(user.uid) } : undefined;
}

export function createModelCatalog(options: ModelCatalogOptions): ModelCatalog {
  const { gateways, account } = options;
  const currentUser = () => catalogUser(account);
  const selections = new ModelSelections(options.remoteSelection);
  const rules = { selections, gatewayKnown: (code: string) => gateways.getByGroup(code) !== undefined };
  const bindingGroups = () => serverConfig.filterGroups(gateways.mergeGroups(groupsNow()));
  return {
    bindingGroups,
    binding: {
      currentUser,
      groups: bindingGroups,
      gatewayModel: (code, model) => gateways.modelCapability(code, model) as ReturnType<BindingSource['gatewayModel']>,
      taskModelOverrides: () => options.taskModelOverrides(),
    },
    ensureModelCap: createCapabilityLoader({
      currentUser,
      loadGroupCaps: (group, signal) => options.loadGroupCaps(group, signal),
      ...(gateways.turnCapability
        ? {
            gatewayCap: (group: string, model: string, signal?: AbortSignal) =>
              gateways.turnCapability!(group, model, signal) as Promise<ModelCapability | undefined>,
          }
        : {}),
    }),
    selections,
    applySelection: (user) => applyModelSelection(user, groupsNow(), rules),
    gateways,
  };
}

/**
 * Connects the catalog to the service client and the account state: capability and disk caches,
 * the model selection, the warm-up and the gateway groups. Wiring only: nothing is read or
 * fetched until `startCatalog`.
 */
export function wireCatalog(
  catalog: ModelCatalog,
  queryClient: QueryClientLike & { clear(): void },
  api: ApiClient,
  accountHooks: Partial<AccountHooks>,
): void {
  const { gateways } = catalog;
  const applySelection = (user: ServiceUser) =>
    catalog.applySelection({ ...(user as unknown as UserRecord), uid: uidText(user.uid) }) as unknown as ServiceUser;
  api.connect({
    catalog: {
      currentGroup: () => catalog.binding.currentUser()?.settings?.groupCode ?? '',
      capsAge: (group) => {
        const entry = capabilityCache.get(capabilityCache.uid(), group);
        return entry ? Date.now() - entry.at : undefined;
      },
      cachedCaps: (group) =>
        capabilityCache.get(capabilityCache.uid(), group)?.caps as Record<string, unknown> | undefined,
      storeCaps: (group, caps) => capabilityCache.put(group, caps),
      canonicalCap: (cap) => canonicalCapability(cap),
      applySelection,
      rememberAccount: (uid) => {
        capabilityCache.setUid(uidText(uid));
        diskCache.setUid(uidText(uid));
        try {
          pageStorage.storage.setItem(SELECTION_UID_KEY, uidText(uid));
        } catch {
          // remembered next time
        }
      },
    },
    groups: {
      mergeGroups: (groups) => gateways.mergeGroups(groups as unknown as ModelGroup[]) as unknown as GroupRecord[],
      userInfoFor: (group, user) =>
        gateways.userInfoFor(group, user as unknown as UserRecord, groupsNow()) as unknown as ServiceUser,
    },
  });
  Object.assign(accountHooks, {
    cachedUser: () => diskCache.data<ServiceUser>('userInfo') ?? null,
    storeUser: (user) => diskCache.set('userInfo', user),
    switchAccount: (uid) => {
      capabilityCache.setUid(uidText(uid));
      diskCache.setUid(uidText(uid));
    },
    clearServerData: () => clearAccountCaches(queryClient),
    startWarmup: (uid, onGroups) => scheduleIdleWarmup(queryClient, api as never, uidText(uid), () => onGroups()),
    groupMultiplier: (user) => {
      const group = findGroup(groupsNow(), String(user.settings?.groupCode ?? ''));
      return typeof group?.multiplier === 'number' ? group.multiplier : undefined;
    },
    applySelection,
    writeSelection: (uid, patch) => catalog.selections.write(uidText(uid), patch),
    visibleModels: (user, code) => {
      const group = findGroup(groupsNow(), code);
      return group
        ? groupModelCatalog({ user: asUser(user), group, isCurrent: code === user.settings?.groupCode }).map(
            (r) => r.model,
          )
        : [];
    },
  } satisfies Partial<AccountHooks>);
}

/**
 * Loads what the wired catalog reads: the gateway store (followed from now on, re-applying the
 * account's client view on each change) and the disk caches.
 */
export function startCatalog(gateways: GatewayGroups, account: CatalogAccount): Promise<void> {
  if (gateways.load && gateways.subscribe) {
    // The account's selection may name a gateway group: it is usable once the store is loaded,
    // and it stops being usable when the gateway is turned off or removed.
    gateways.subscribe(() => account.getState().reapplyClientView());
    void gateways.load().catch(() => undefined);
  }
  return startConfigHydration();
}
