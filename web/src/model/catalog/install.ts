import { getApiClient, setCatalogHooks, setGroupHooks } from '../service/client';
import { setAccountHooks, useAuthStore } from '../service/authStore';
import type { GroupRecord, UserRecord as ServiceUser } from '../service/records';
import { capabilityCache, diskCache, startConfigHydration } from './caches';
import { canonicalCapability } from './capabilities';
import { configureBindingSource } from './binding';
import { configureCapabilitySource } from './ensureModelCap';
import { findGroup, groupModelCatalog } from './groupCatalog';
import { applyModelSelection, writeModelSelection, SELECTION_UID_KEY } from './selection';
import { getStorage } from '../../core/boot/persistence';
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

export interface CatalogInstallOptions {
  queryClient: QueryClientLike & { clear(): void };
  gateways: GatewayGroups;
}

const uidText = (uid: unknown) => (uid === undefined || uid === null ? '' : String(uid));
const asUser = (user: ServiceUser | undefined | null) => (user ?? undefined) as unknown as UserRecord | undefined;
const groupsNow = () => diskCache.data<ModelGroup[]>('groups') ?? [];
let liveGateways: GatewayGroups | undefined;

/**
 * The groups a send may bind to: the service's (as last fetched) with the gateway groups as the
 * gateway store shows them now, so a gateway added, edited or turned off counts at once.
 */
export function bindingGroups(): ModelGroup[] {
  const groups = groupsNow();
  return serverConfig.filterGroups(liveGateways ? liveGateways.mergeGroups(groups) : groups);
}

/**
 * Connects the catalog to the service client and the account state: capability and disk caches,
 * the local model selection, the warm-up, capability loads and the gateway groups. Wiring only:
 * nothing is read or fetched until `startCatalog`.
 */
export function wireCatalog(options: CatalogInstallOptions): void {
  liveGateways = options.gateways;
  const gatewayKnown = (code: string) => options.gateways.getByGroup(code) !== undefined;
  const currentUser = () => {
    const user = asUser(useAuthStore.getState().user);
    return user?.uid !== undefined && user.uid !== null ? { ...user, uid: uidText(user.uid) } : undefined;
  };
  setCatalogHooks({
    currentGroup: () => currentUser()?.settings?.groupCode ?? '',
    capsAge: (group) => {
      const entry = capabilityCache.get(capabilityCache.uid(), group);
      return entry ? Date.now() - entry.at : undefined;
    },
    cachedCaps: (group) =>
      capabilityCache.get(capabilityCache.uid(), group)?.caps as Record<string, unknown> | undefined,
    storeCaps: (group, caps) => capabilityCache.put(group, caps),
    canonicalCap: (cap) => canonicalCapability(cap),
    applySelection: (user) =>
      applyModelSelection(
        { ...(user as unknown as UserRecord), uid: uidText(user.uid) },
        groupsNow(),
        gatewayKnown,
      ) as unknown as ServiceUser,
    rememberAccount: (uid) => {
      capabilityCache.setUid(uidText(uid));
      diskCache.setUid(uidText(uid));
      try {
        getStorage()?.setItem(SELECTION_UID_KEY, uidText(uid));
      } catch {
        // remembered next time
      }
    },
  });
  setAccountHooks({
    cachedUser: () => diskCache.data<ServiceUser>('userInfo') ?? null,
    storeUser: (user) => diskCache.set('userInfo', user),
    switchAccount: (uid) => {
      capabilityCache.setUid(uidText(uid));
      diskCache.setUid(uidText(uid));
    },
    clearServerData: () => clearAccountCaches(options.queryClient),
    startWarmup: (uid, onGroups) =>
      scheduleIdleWarmup(options.queryClient, getApiClient() as never, uidText(uid), () => onGroups()),
    groupMultiplier: (user) => {
      const group = findGroup(groupsNow(), String(user.settings?.groupCode ?? ''));
      return typeof group?.multiplier === 'number' ? group.multiplier : undefined;
    },
    applySelection: (user) =>
      applyModelSelection(
        { ...(user as unknown as UserRecord), uid: uidText(user.uid) },
        groupsNow(),
        gatewayKnown,
      ) as unknown as ServiceUser,
    writeSelection: (uid, patch) => writeModelSelection(uidText(uid), patch),
    visibleModels: (user, code) => {
      const group = findGroup(groupsNow(), code);
      return group
        ? groupModelCatalog({ user: asUser(user), group, isCurrent: code === user.settings?.groupCode }).map(
            (r) => r.model,
          )
        : [];
    },
  });
  const gateways = options.gateways;
  setGroupHooks({
    mergeGroups: (groups) => gateways.mergeGroups(groups as unknown as ModelGroup[]) as unknown as GroupRecord[],
    userInfoFor: (group, user) =>
      gateways.userInfoFor(group, user as unknown as UserRecord, groupsNow()) as unknown as ServiceUser,
  });
  configureCapabilitySource({
    currentUser,
    loadGroupCaps: async (group, signal) => {
      await getApiClient().userInfo(group, { caps: true, signal });
    },
    ...(gateways.turnCapability
      ? {
          gatewayCap: (group: string, model: string, signal?: AbortSignal) =>
            gateways.turnCapability!(group, model, signal) as Promise<ModelCapability | undefined>,
        }
      : {}),
  });
  configureBindingSource({
    currentUser,
    groups: () => bindingGroups(),
    gatewayModel: (code, model) => gateways.modelCapability(code, model) as { cap?: never; func?: unknown } | undefined,
  });
}

/** Loads what the wired catalog reads: the gateway store (followed from now on) and the disk caches. */
export function startCatalog(gateways: GatewayGroups): Promise<void> {
  if (gateways.load && gateways.subscribe) {
    // The account's selection may name a gateway group: it is usable once the store is loaded,
    // and it stops being usable when the gateway is turned off or removed.
    gateways.subscribe(() => useAuthStore.getState().reapplyClientView());
    void gateways.load().catch(() => undefined);
  }
  return startConfigHydration();
}
