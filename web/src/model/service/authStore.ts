import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { getCapabilities } from '../../core/host/nativeHost';
import { uiStore } from '../../core/settings/uiStore';
import { pickModelForGroup } from '../catalog/selection';
import { getAppVersion } from '../../core/device/appVersion';
import type { AuthService, LoginStep } from './authService';
import type { ApiClient } from './client';
import { hasUid, type ModelRow, type UserRecord } from './records';
import type { RuntimeTokens } from './runtimeTokens';

export type AuthStatus = 'booting' | 'authenticated' | 'anonymous';

export const RETRY_FIRST_MS = 30_000;
export const RETRY_MAX_MS = 300_000;

/** Settings keys that belong to the local model selection rather than to the service. */
export const SELECTION_KEYS = ['model', 'groupCode', 'groupModelHistory', 'modelParams'] as const;

/**
 * What the account state needs of the model catalog, the caches and push registration. The
 * catalog module installs these; the defaults keep no caches.
 */
export interface AccountHooks {
  /** The cached user record of the disk cache, shown at once on start. */
  cachedUser(): UserRecord | null | undefined;
  storeUser(user: UserRecord): void;
  /** Switches the disk cache and the capability cache to the account. */
  switchAccount(uid: string | number): void;
  /** Clears the query cache, the disk cache and the capability cache. */
  clearServerData(): void;
  /** Starts the idle-time warm-up of the picker's queries; onGroups re-applies the client view. */
  startWarmup(uid: string | number, onGroups: () => void): void;
  /** The multiplier of the user's current group, when the groups list has one. */
  groupMultiplier(user: UserRecord): number | undefined;
  /** Applies the local model selection to a user record. */
  applySelection(user: UserRecord): UserRecord;
  /** Writes selection keys into the account's local selection. */
  writeSelection(uid: string | number, patch: Record<string, unknown>): void;
  /** Model ids a group shows in the picker, in order. */
  visibleModels(user: UserRecord, groupCode: string): string[];
  invalidateServerSkills(): void;
  unregisterPush(): Promise<void>;
  deviceName(): string;
}

function defaultGroupMultiplier(user: UserRecord): number | undefined {
  const code = user.settings?.groupCode;
  const groups = Array.isArray(user.groups) ? (user.groups as { code?: string; multiplier?: unknown }[]) : [];
  const found = groups.find((g) => g && g.code === code);
  return typeof found?.multiplier === 'number' ? found.multiplier : undefined;
}

function groupModelsOf(user: UserRecord, code: string): string[] | undefined {
  const map = user.groupModels as Record<string, unknown> | undefined;
  const list = map && typeof map === 'object' ? map[code] : undefined;
  return Array.isArray(list) ? (list.filter((m) => typeof m === 'string') as string[]) : undefined;
}

const defaultHooks: AccountHooks = {
  cachedUser: () => null,
  storeUser: () => undefined,
  switchAccount: () => undefined,
  clearServerData: () => undefined,
  startWarmup: () => undefined,
  groupMultiplier: defaultGroupMultiplier,
  applySelection: (user) => user,
  writeSelection: () => undefined,
  visibleModels: (user, code) => groupModelsOf(user, code) ?? [],
  invalidateServerSkills: () => undefined,
  unregisterPush: async () => undefined,
  // The user's own name for this device; the remote-control settings own its default.
  deviceName: () => uiStore.getState().remoteDeviceName ?? '',
};

export interface AuthStoreDeps {
  api: () => ApiClient;
  service: AuthService;
  tokens: RuntimeTokens;
  hooks: Partial<AccountHooks>;
  now: () => number;
  appVersion: () => Promise<string>;
  platform: () => string;
}

export interface AuthState {
  status: AuthStatus;
  user: UserRecord | null;
  bootstrap(): Promise<void>;
  login(email: string, password: string, remember: boolean): Promise<UserRecord>;
  loginWithToken(token: string, onStep?: (step: LoginStep) => void): Promise<UserRecord>;
  logout(): Promise<void>;
  refresh(maxAgeMs?: number): Promise<void>;
  refreshAccount(): Promise<void>;
  updateSettings(patch: Record<string, unknown>): void;
  switchGroup(groupCode: string, preferredModel?: string): void;
  reapplyClientView(): void;
  onUnauthorized(): Promise<void>;
  afterRegister(email: string, passwordMd5: string): Promise<void>;
  /** Stops the background sign-in retry (also done by logout). */
  dispose(): void;
}

export type AuthStore = UseBoundStore<StoreApi<AuthState>>;

/** The recent-models list after choosing `model`: it first, at most 8. */
function nextRecent(previous: unknown, model: string): string[] {
  const list = Array.isArray(previous)
    ? (previous.filter((m) => typeof m === 'string' && m !== model) as string[])
    : [];
  return [model, ...list].slice(0, 8);
}

function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/** Keeps unchanged parts identical to the current ones, so views do not redraw. */
function share<T>(current: T, next: T): T {
  if (current === next || sameJson(current, next)) return current;
  if (Array.isArray(current) && Array.isArray(next)) {
    const out = next.map((item, i) => (i < current.length && sameJson(current[i], item) ? current[i] : item));
    return out as unknown as T;
  }
  return next;
}

/** What a settings action needs from the store around it. */
interface SettingsScope {
  deps: AuthStoreDeps;
  hooks: AccountHooks;
  set: (partial: Partial<AuthState>) => void;
  get: () => AuthState;
  withMultiplier: (user: UserRecord) => UserRecord;
}

/** The model after a switch to `groupCode`: the preferred one, the group's last, the current, or the first shown. */
/** The model after a switch to another group and the per-group history with both choices recorded. */
function groupModelChoice(
  user: UserRecord,
  groupCode: string,
  prevGroup: string,
  prevModel: string,
  preferredModel: string | undefined,
  hooks: AccountHooks,
): { model: string; groupModelHistory: Record<string, string> } {
  const history = { ...((user.settings?.groupModelHistory as Record<string, string> | undefined) ?? {}) };
  const listed = groupModelsOf(user, groupCode);
  // "*" in a group's list opens it to every model.
  const nextGroupModels = !listed || listed.includes('*') ? undefined : listed;
  // A model the caller asks for wins when the group takes it, like a remembered one.
  if (preferredModel && (!nextGroupModels || nextGroupModels.includes(preferredModel)))
    history[groupCode] = preferredModel;
  const picked = pickModelForGroup({
    ...(prevModel ? { prevModel } : {}),
    ...(prevGroup ? { prevGroupCode: prevGroup } : {}),
    nextGroupCode: groupCode,
    ...(nextGroupModels ? { nextGroupModels } : {}),
    groupModelHistory: history,
    visibleModels: hooks.visibleModels(user, groupCode).map((model) => ({ model })),
  });
  return { model: picked.model ?? '', groupModelHistory: picked.groupModelHistory };
}

/** The account's settings: edits, group switches, and the client-side view of the selection. */
function settingsActions({
  deps,
  hooks,
  set,
  get,
  withMultiplier,
}: SettingsScope): Pick<AuthState, 'updateSettings' | 'switchGroup' | 'reapplyClientView'> {
  return {
    updateSettings(patch) {
      const user = get().user;
      if (!user) return;
      set({ user: { ...user, settings: { ...(user.settings ?? {}), ...patch } } });
      const selection: Record<string, unknown> = {};
      const remote: Record<string, unknown> = {};
      for (const [key, value] of Object.entries(patch)) {
        if ((SELECTION_KEYS as readonly string[]).includes(key)) selection[key] = value;
        else remote[key] = value;
      }
      if (Object.keys(selection).length && hasUid(user)) hooks.writeSelection(user.uid!, selection);
      if (Object.keys(remote).length)
        void deps
          .api()
          .updateSettings(remote)
          .catch(() => undefined);
    },

    switchGroup(groupCode, preferredModel) {
      const user = get().user;
      if (!user || user.settings?.groupCode === groupCode) return;
      const settings = user.settings ?? {};
      const prevGroup = settings.groupCode ?? '';
      const prevModel = settings.model ?? '';
      const { model, groupModelHistory: history } = groupModelChoice(
        user,
        groupCode,
        prevGroup,
        prevModel,
        preferredModel,
        hooks,
      );
      const selection = { model, groupCode, groupModelHistory: history };
      const nextSettings = { ...settings, ...selection, recentModels: nextRecent(settings.recentModels, model) };
      if (hasUid(user)) hooks.writeSelection(user.uid!, selection);
      const next = withMultiplier(hooks.applySelection({ ...user, settings: nextSettings }));
      hooks.storeUser(next);
      hooks.invalidateServerSkills();
      set({ user: next });
      void deps
        .api()
        .updateSettings({ recentModels: nextSettings.recentModels })
        .catch(() => undefined);
      void deps
        .api()
        .userInfo(groupCode)
        .then((fresh) => {
          if (get().user?.settings?.groupCode !== groupCode || !hasUid(fresh)) return;
          const applied = withMultiplier(fresh);
          hooks.storeUser(applied);
          set({ user: applied });
        })
        .catch(() => undefined);
    },

    reapplyClientView() {
      const user = get().user;
      // A signed-out record (the service's guest view) takes no selection: it would get a model.
      if (!user || get().status !== 'authenticated') return;
      const next = withMultiplier(hooks.applySelection(user));
      const s0 = user.settings ?? {};
      const s1 = next.settings ?? {};
      const changed =
        s0.model !== s1.model ||
        s0.groupCode !== s1.groupCode ||
        user.pricing_config?.group_multiplier !== next.pricing_config?.group_multiplier ||
        !sameJson(s0.modelParams, s1.modelParams);
      if (!changed) return;
      set({ user: next });
      if (s0.groupCode !== s1.groupCode)
        void get()
          .refresh(0)
          .catch(() => undefined);
    },
  };
}

/** An account store over the service client and the sign-in service it is handed. */
export function createAuthStore(
  partial: Pick<AuthStoreDeps, 'api' | 'service' | 'tokens'> & Partial<AuthStoreDeps>,
): AuthStore {
  const deps: AuthStoreDeps = {
    hooks: {},
    now: () => Date.now(),
    appVersion: () => getAppVersion(),
    platform: () => getCapabilities().os,
    ...partial,
  };
  // Kept by reference: the root fills the catalog's hooks in after the catalog is built over this store.
  const hooks = deps.hooks as AccountHooks;
  for (const [name, fallback] of Object.entries(defaultHooks)) {
    if (!(name in hooks)) (hooks as unknown as Record<string, unknown>)[name] = fallback;
  }

  let signIns = 0;
  let lastRefreshAt = 0;
  let retryDelay = RETRY_FIRST_MS;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;
  let booting: Promise<void> | null = null;
  let refreshing: Promise<void> | null = null;
  let accountRefreshing: Promise<void> | null = null;
  let describing: Promise<void> | null = null;
  let reauthenticating: Promise<void> | null = null;

  const store = create<AuthState>()((set, get) => {
    function withMultiplier(user: UserRecord): UserRecord {
      const multiplier = hooks.groupMultiplier(user);
      if (multiplier === undefined || user.pricing_config?.group_multiplier === multiplier) return user;
      return { ...user, pricing_config: { ...(user.pricing_config ?? {}), group_multiplier: multiplier } };
    }

    function describeSession(): void {
      if (describing) return;
      describing = (async () => {
        const version = await deps.appVersion().catch(() => '');
        await deps.api().loginSessionDescribe({
          device_name: hooks.deviceName(),
          platform: deps.platform(),
          app_version: /^\d/.test(version) ? version : '',
        });
      })()
        .catch(() => undefined)
        .finally(() => {
          describing = null;
        });
    }

    function applyUser(user: UserRecord): void {
      lastRefreshAt = deps.now();
      const applied = withMultiplier(user);
      if (hasUid(applied)) hooks.switchAccount(applied.uid!);
      hooks.storeUser(applied);
      set({ status: 'authenticated', user: applied });
      // The warm-up answers late; after a sign-out or another sign-in its groups belong to no
      // one on screen, and re-applying them would give a signed-out record a model.
      const started = signIns;
      if (hasUid(applied))
        hooks.startWarmup(applied.uid!, () => {
          if (started === signIns) get().reapplyClientView();
        });
      describeSession();
    }

    function stopRetry(): void {
      if (retryTimer !== null) clearTimeout(retryTimer);
      retryTimer = null;
    }

    function scheduleRetry(): void {
      stopRetry();
      retryTimer = setTimeout(() => {
        retryTimer = null;
        void retryOnce();
      }, retryDelay);
    }

    async function retryOnce(): Promise<void> {
      if (get().status === 'authenticated' || !(await deps.service.hasStoredCredentials())) return;
      const started = signIns;
      const result = await deps.service.bootstrap().catch(() => null);
      if (started !== signIns || get().status === 'authenticated') return;
      if (result?.status === 'authenticated' && result.user) {
        retryDelay = RETRY_FIRST_MS;
        applyUser(result.user);
        return;
      }
      retryDelay = Math.min(retryDelay * 2, RETRY_MAX_MS);
      scheduleRetry();
    }

    async function signedIn(user: UserRecord): Promise<UserRecord> {
      deps.tokens.clear();
      hooks.clearServerData();
      signIns += 1;
      stopRetry();
      retryDelay = RETRY_FIRST_MS;
      applyUser(user);
      return get().user ?? user;
    }

    return {
      status: 'booting',
      user: null,

      bootstrap() {
        booting ??= (async () => {
          const started = signIns;
          const cached = hooks.cachedUser();
          const shownCached = hasUid(cached);
          if (shownCached) set({ status: 'authenticated', user: cached });
          const result = await deps.service.bootstrap().catch(() => null);
          if (started !== signIns) return;
          if (result?.status === 'authenticated' && result.user) {
            applyUser(result.user);
            return;
          }
          if (shownCached) hooks.clearServerData();
          set({ status: 'anonymous', user: result?.user ?? null });
          if (await deps.service.hasStoredCredentials().catch(() => false)) scheduleRetry();
        })().finally(() => {
          booting = null;
        });
        return booting;
      },

      async login(email, password, remember) {
        const user = await deps.service.login(email, password, remember);
        return signedIn(user);
      },

      async loginWithToken(token, onStep) {
        const user = await deps.service.loginWithAppToken(token, onStep);
        return signedIn(user);
      },

      async logout() {
        stopRetry();
        deps.tokens.clear(deps.api());
        await hooks.unregisterPush().catch(() => undefined);
        await deps.service.logout();
        hooks.clearServerData();
        signIns += 1;
        set({ status: 'anonymous', user: null });
      },

      refresh(maxAgeMs = 0) {
        if (lastRefreshAt && deps.now() - lastRefreshAt < maxAgeMs) return Promise.resolve();
        refreshing ??= (async () => {
          // A sign-out or another sign-in while the answer is on its way makes it stale.
          const started = signIns;
          const user = await deps.api().userInfo();
          if (started !== signIns || !hasUid(user)) return;
          const current = get().user;
          let next = withMultiplier(user);
          if (current) {
            next = {
              ...next,
              models: share(current.models, next.models) as ModelRow[] | undefined,
              allModels: share(current.allModels, next.allModels),
              settings: share(current.settings, next.settings),
            };
          }
          lastRefreshAt = deps.now();
          hooks.storeUser(next);
          set({ status: 'authenticated', user: next });
        })().finally(() => {
          refreshing = null;
        });
        return refreshing;
      },

      async refreshAccount() {
        if (get().status !== 'authenticated') return;
        if (refreshing) await refreshing.catch(() => undefined);
        accountRefreshing ??= (async () => {
          const { user, partial } = await deps.api().accountInfo();
          const current = get().user;
          if (!current || !hasUid(user) || String(user.uid) !== String(current.uid)) return;
          let next = withMultiplier(user);
          if (partial) {
            next = {
              ...next,
              models: current.models,
              allModels: current.allModels,
              groupModels: current.groupModels,
              groupPricing: current.groupPricing,
            };
          } else {
            lastRefreshAt = deps.now();
          }
          hooks.storeUser(next);
          set({ user: next });
        })().finally(() => {
          accountRefreshing = null;
        });
        return accountRefreshing;
      },

      ...settingsActions({ deps, hooks, set, get, withMultiplier }),

      onUnauthorized() {
        reauthenticating ??= (async () => {
          const started = signIns;
          const result = await deps.service.bootstrap().catch(() => null);
          if (started !== signIns) return;
          if (result?.status === 'authenticated' && result.user) {
            applyUser(result.user);
            return;
          }
          deps.tokens.clear(deps.api());
          hooks.clearServerData();
          set({ status: 'anonymous', user: result?.user ?? null });
        })().finally(() => {
          reauthenticating = null;
        });
        return reauthenticating;
      },

      async afterRegister(email, passwordMd5) {
        await deps.service.afterRegister(email, passwordMd5);
        const user = await deps.api().userInfo();
        hooks.clearServerData();
        signIns += 1;
        applyUser(user);
      },

      dispose() {
        stopRetry();
      },
    };
  });

  // A rejected session while issuing a runtime token runs this account's sign-in attempt.
  deps.tokens.configure({
    reauthenticate: async () => {
      await store.getState().onUnauthorized();
      return store.getState().status === 'authenticated';
    },
  });
  return store;
}
