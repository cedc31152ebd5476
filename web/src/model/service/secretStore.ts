import { callNative } from '../../core/host/callNative';

/** The platform's secret store as the account code sees it. */
export interface SecretStore {
  get(key: string): Promise<string | undefined>;
  set(key: string, value: string): Promise<void>;
  delete(key: string): Promise<void>;
}

/** Where secrets really live: the native secret commands, or memory. */
export interface SecretBackend {
  get(key: string): Promise<string | null | undefined>;
  set(key: string, value: string): Promise<void>;
  delete(key: string): Promise<void>;
}

export const nativeSecretBackend: SecretBackend = {
  get: (key) => callNative<string | null>('secret_get', { key }),
  set: async (key, value) => {
    await callNative('secret_set', { key, value });
  },
  delete: async (key) => {
    await callNative('secret_delete', { key });
  },
};

/** Values kept only for the life of the page (a host without native commands). */
export function memorySecretBackend(initial?: Map<string, string>): SecretBackend & { entries: Map<string, string> } {
  const entries = initial ?? new Map<string, string>();
  return {
    entries,
    get: async (key) => entries.get(key),
    set: async (key, value) => {
      entries.set(key, value);
    },
    delete: async (key) => {
      entries.delete(key);
    },
  };
}

/**
 * A secret store with a read cache: a key read once is answered from memory; set and delete
 * update the cache. Reads that fail count as absent (and are not cached, so a later read retries).
 */
export function createSecretStore(backend: SecretBackend): SecretStore {
  const cache = new Map<string, string | undefined>();
  return {
    async get(key) {
      if (cache.has(key)) return cache.get(key);
      try {
        const value = await backend.get(key);
        const text = typeof value === 'string' ? value : undefined;
        cache.set(key, text);
        return text;
      } catch {
        return undefined;
      }
    },
    async set(key, value) {
      await backend.set(key, value);
      cache.set(key, value);
    },
    async delete(key) {
      try {
        await backend.delete(key);
      } finally {
        cache.set(key, undefined);
      }
    },
  };
}
