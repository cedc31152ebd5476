import { capabilityCache, diskCache } from './caches';
import type { ModelGroup } from './types';

export const GROUPS_STALE_MS = 120_000;
export const SERVER_SKILLS_STALE_MS = 300_000;
export const CREDITS_WEEK_STALE_MS = 60_000;
const CAPS_MAX_AGE_MS = 1_800_000;

/** The service calls the warm-up makes. */
export interface WarmupApi {
  groups(options: { caps: boolean }): Promise<ModelGroup[]>;
  serverSkills?(): Promise<unknown>;
  creditsWeek?(): Promise<unknown>;
}

/** The part of a TanStack QueryClient used here (kept structural so this layer has no React). */
export interface QueryClientLike {
  prefetchQuery(options: Record<string, unknown>): Promise<void>;
  getQueryData(key: unknown[]): unknown;
}

export const queryKeys = {
  groups: (uid: string) => ['groups', uid],
  serverSkills: (uid: string) => ['server-skills', uid],
  creditsWeek: () => ['credits-week'],
};

/** Fetches groups, asking for capabilities only when a listed group's cache is missing or old. */
export async function fetchGroups(api: WarmupApi, uid: string): Promise<ModelGroup[]> {
  const cached = diskCache.data<ModelGroup[]>('groups');
  const codes = (cached ?? []).map((g) => g.code);
  const caps = !cached || capabilityCache.isStale(uid, codes, CAPS_MAX_AGE_MS);
  const groups = await api.groups({ caps });
  if (cached && JSON.stringify(cached) === JSON.stringify(groups)) {
    diskCache.touch('groups');
    return cached;
  }
  diskCache.set('groups', groups);
  return groups;
}

export function groupsQueryOptions(api: WarmupApi, uid: string): Record<string, unknown> {
  return {
    queryKey: queryKeys.groups(uid),
    queryFn: () => fetchGroups(api, uid),
    staleTime: GROUPS_STALE_MS,
    retry: false,
    networkMode: 'always',
    initialData: diskCache.data('groups'),
    initialDataUpdatedAt: diskCache.at('groups'),
  };
}

type IdleWindow = {
  requestIdleCallback?: (cb: () => void, opts?: { timeout: number }) => number;
  requestAnimationFrame?: (cb: (t: number) => void) => number;
  addEventListener?: (name: string, fn: () => void, opts?: unknown) => void;
  removeEventListener?: (name: string, fn: () => void) => void;
};

/** Runs when the page is idle: the idle callback, else a quiet-frames detector, else after 200 ms. */
export function whenIdle(
  run: () => void,
  timeout = 2000,
  win: IdleWindow | undefined = typeof window === 'undefined' ? undefined : (window as unknown as IdleWindow),
): void {
  if (win?.requestIdleCallback) {
    win.requestIdleCallback(run, { timeout });
    return;
  }
  if (win?.requestAnimationFrame && win.addEventListener && win.removeEventListener) {
    let done = false;
    let quietSince = performance.now();
    let lastFrame = quietSince;
    const inputs = ['pointerdown', 'pointermove', 'keydown', 'wheel', 'touchstart'];
    const restart = () => {
      quietSince = performance.now();
    };
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(deadline);
      for (const name of inputs) win.removeEventListener?.(name, restart);
      run();
    };
    for (const name of inputs) win.addEventListener(name, restart, { passive: true });
    const deadline = setTimeout(finish, timeout);
    const frame = (ts: number) => {
      if (done) return;
      if (ts - lastFrame > 34) quietSince = ts;
      lastFrame = ts;
      if (ts - quietSince >= 800) finish();
      else win.requestAnimationFrame?.(frame);
    };
    win.requestAnimationFrame(frame);
    return;
  }
  setTimeout(run, 200);
}

/** Switches both caches to the account, then prefetches what the first screens need once idle. */
export function scheduleIdleWarmup(
  queryClient: QueryClientLike,
  api: WarmupApi,
  uid: string,
  onGroups?: (groups: ModelGroup[]) => void,
): void {
  capabilityCache.setUid(uid);
  diskCache.setUid(uid);
  whenIdle(() => {
    void queryClient
      .prefetchQuery(groupsQueryOptions(api, uid))
      .then(() => {
        const groups = queryClient.getQueryData(queryKeys.groups(uid)) as ModelGroup[] | undefined;
        if (groups) onGroups?.(groups);
      })
      .catch(() => undefined);
    if (api.serverSkills) {
      const load = api.serverSkills;
      void queryClient
        .prefetchQuery({
          queryKey: queryKeys.serverSkills(uid),
          staleTime: SERVER_SKILLS_STALE_MS,
          queryFn: async () => {
            const data = await load();
            diskCache.set('serverSkills', data);
            return data;
          },
        })
        .catch(() => undefined);
    }
    if (api.creditsWeek) {
      const load = api.creditsWeek;
      void queryClient
        .prefetchQuery({
          queryKey: queryKeys.creditsWeek(),
          staleTime: CREDITS_WEEK_STALE_MS,
          queryFn: async () => {
            const data = await load();
            diskCache.set('creditsWeek', data);
            return data;
          },
        })
        .catch(() => undefined);
    }
  });
}

/** Signing out forgets every cached server answer. */
export function clearAccountCaches(queryClient?: { clear(): void }): void {
  queryClient?.clear();
  diskCache.clear();
  capabilityCache.clear();
}
