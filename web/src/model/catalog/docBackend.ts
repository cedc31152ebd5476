import { getHost } from '../../core/host/nativeHost';

/**
 * The page's settings storage, for the browser host. Loaded when first read: the entry imports
 * the disk caches before it opens the storage.
 */
async function settingsStorage(): Promise<Storage> {
  return (await import('../../core/boot/pageStorage')).pageStorage.storage;
}

/** Where a small JSON document lives: a key-value file of the desktop host, else local storage. */
export interface DocBackend {
  read(): Promise<unknown>;
  write(doc: unknown): Promise<void>;
}

/** The document under `key` of the key-value file `file`; the local-storage key without a native host. */
export function kvDocBackend(file: string, key: string, storageKey: string): DocBackend {
  return {
    async read() {
      const host = getHost();
      if (host.kind !== 'web') {
        const doc = await host.kv.load(file, { autoSave: false });
        return doc.get(key);
      }
      const text = (await settingsStorage()).getItem(storageKey);
      return text ? (JSON.parse(text) as unknown) : undefined;
    },
    async write(value) {
      const host = getHost();
      if (host.kind !== 'web') {
        const doc = await host.kv.load(file, { autoSave: false });
        await doc.set(key, value);
        await doc.save();
        return;
      }
      (await settingsStorage()).setItem(storageKey, JSON.stringify(value));
    },
  };
}

/** Several keys of one key-value file (or several local-storage keys). */
export interface MultiDocBackend {
  read(keys: string[]): Promise<Record<string, unknown>>;
  write(values: Record<string, unknown>): Promise<void>;
}

export function kvMultiBackend(file: string, storageKeys: Record<string, string>): MultiDocBackend {
  return {
    async read(keys) {
      const host = getHost();
      const out: Record<string, unknown> = {};
      if (host.kind !== 'web') {
        const doc = await host.kv.load(file, { autoSave: false });
        for (const k of keys) out[k] = await doc.get(k);
        return out;
      }
      const storage = await settingsStorage();
      for (const k of keys) {
        const text = storage.getItem(storageKeys[k] ?? k);
        out[k] = text ? (JSON.parse(text) as unknown) : undefined;
      }
      return out;
    },
    async write(values) {
      const host = getHost();
      if (host.kind !== 'web') {
        const doc = await host.kv.load(file, { autoSave: false });
        for (const [k, v] of Object.entries(values)) await doc.set(k, v);
        await doc.save();
        return;
      }
      const storage = await settingsStorage();
      for (const [k, v] of Object.entries(values)) storage.setItem(storageKeys[k] ?? k, JSON.stringify(v));
    },
  };
}
