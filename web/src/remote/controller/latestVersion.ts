/**
 * The newest published Quorvik version for a platform, read from the service and kept for ten
 * minutes; a failed read is remembered as "unknown" for 30 seconds so a down service is not
 * asked on every render.
 */

export const LATEST_VERSION_TTL_MS = 600_000;
export const LATEST_VERSION_RETRY_MS = 30_000;

const PLATFORM_KEYS: Record<string, string> = {
  macos: 'mac_apple',
  windows: 'windows',
  android: 'android',
  linux: 'linux',
};

/** The service's download key of a device platform. */
export function platformKeyOf(platform: string | undefined): string {
  return PLATFORM_KEYS[(platform ?? '').toLowerCase()] ?? 'mac_apple';
}

function numbers(version: string): number[] {
  return version
    .split('-')[0]!
    .split('.')
    .map((part) => (/^\d+$/.test(part) ? Number(part) : 0));
}

/** Both versions known and the current one lower than the latest. */
export function isVersionBehind(current: string | undefined, latest: string | undefined): boolean {
  if (!current || !latest) return false;
  const a = numbers(current);
  const b = numbers(latest);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const diff = (a[i] ?? 0) - (b[i] ?? 0);
    if (diff !== 0) return diff < 0;
  }
  return false;
}

export interface LatestVersionReader {
  /** The cached version for a key, undefined when unknown. */
  get(key: string): string | undefined;
  /** Reads unless a fresh answer (or a recent failure) is cached; one read per key at a time. */
  refresh(key: string): Promise<string | undefined>;
  subscribe(listener: () => void): () => void;
}

export function createLatestVersionReader(
  read: (key: string) => Promise<unknown>,
  now: () => number = Date.now,
): LatestVersionReader {
  const cache = new Map<string, { version: string | undefined; until: number }>();
  const inFlight = new Map<string, Promise<string | undefined>>();
  const listeners = new Set<() => void>();
  const emit = () => {
    for (const listener of [...listeners]) listener();
  };
  const refresh = (key: string): Promise<string | undefined> => {
    const cached = cache.get(key);
    if (cached && cached.until > now()) return Promise.resolve(cached.version);
    const running = inFlight.get(key);
    if (running) return running;
    const run = (async () => {
      let version: string | undefined;
      try {
        const answer = (await read(key)) as { version?: unknown; data?: { version?: unknown } } | null;
        const value = answer?.version ?? answer?.data?.version;
        version = typeof value === 'string' && value.trim() ? value.trim() : undefined;
      } catch {
        version = undefined;
      }
      cache.set(key, {
        version,
        until: now() + (version === undefined ? LATEST_VERSION_RETRY_MS : LATEST_VERSION_TTL_MS),
      });
      inFlight.delete(key);
      emit();
      return version;
    })();
    inFlight.set(key, run);
    return run;
  };
  return {
    get: (key) => cache.get(key)?.version,
    refresh,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
