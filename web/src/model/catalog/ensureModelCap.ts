import { t } from '../../core/i18n/i18n';
import type { ModelCapability } from '../capability';
import { capabilityCache, type CapabilityCache } from './caches';
import { isGatewayGroup } from './gatewayIds';
import type { UserRecord } from './types';

export const CAP_REFRESH_AFTER_MS = 600_000;
export const CAP_WAIT_MS = 30_000;

export interface CapabilitySource {
  /** The signed-in account, or nothing. */
  currentUser(): UserRecord | undefined;
  /** Reloads the account record of a group with capabilities; it fills the capability cache. */
  loadGroupCaps(group: string, signal?: AbortSignal): Promise<void>;
  /**
   * A gateway model's capability from the gateway store (probed, else probed now, else guessed);
   * fails with an error that names the gateway when the group cannot serve the model.
   */
  gatewayCap?(group: string, model: string, signal?: AbortSignal): Promise<ModelCapability | undefined>;
  now?: () => number;
  caps?: CapabilityCache;
}

function waitUntil(promise: Promise<void>, deadline: number, now: () => number, signal?: AbortSignal): Promise<void> {
  const left = Math.max(0, deadline - now());
  return new Promise((resolve, reject) => {
    const timer = setTimeout(resolve, left);
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal?.reason ?? new DOMException('Aborted', 'AbortError'));
    };
    if (signal?.aborted) return onAbort();
    signal?.addEventListener('abort', onAbort, { once: true });
    promise.then(
      () => {
        clearTimeout(timer);
        signal?.removeEventListener('abort', onAbort);
        resolve();
      },
      () => resolve(),
    );
  });
}

/** The capability of a model, loading its group's capabilities when none are cached. */
export type CapabilityLoader = (
  group: string | undefined,
  model: string | undefined,
  fallback: ModelCapability | undefined,
  signal?: AbortSignal,
) => Promise<ModelCapability | undefined>;

/** `ensureModelCap` over one source; one capability load per group runs at a time, later callers share it. */
export function createCapabilityLoader(source: CapabilitySource): CapabilityLoader {
  const running = new Map<string, Promise<void>>();
  const loadOnce = (group: string): Promise<void> => {
    const active = running.get(group);
    if (active) return active;
    const load = source
      .loadGroupCaps(group)
      .catch(() => undefined)
      .finally(() => running.delete(group));
    running.set(group, load);
    return load;
  };
  return async (group, model, fallback, signal) => {
    const user = source.currentUser();
    if (!user?.uid || !model) return fallback;
    const uid = user.uid;
    const code = group || user.group || 'default';
    const caps = source.caps ?? capabilityCache;
    const now = source.now ?? Date.now;
    // The service never fills a gateway group's cache: waiting for it would only time out.
    if (isGatewayGroup(code))
      return source.gatewayCap ? ((await source.gatewayCap(code, model, signal)) ?? fallback) : fallback;
    const cached = caps.get(uid, code);
    if (cached) {
      if (now() - cached.at > CAP_REFRESH_AFTER_MS) void loadOnce(code);
      return cached.caps[model];
    }
    const deadline = now() + CAP_WAIT_MS;
    const active = running.get(code);
    if (active) await waitUntil(active, deadline, now, signal);
    if (!caps.get(uid, code)) await waitUntil(loadOnce(code), deadline, now, signal);
    const loaded = caps.get(uid, code);
    if (!loaded) throw new Error(t('catalog:capsUnavailable', { group: code }));
    return loaded.caps[model];
  };
}
