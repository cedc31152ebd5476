import { getStorage } from '../../core/boot/persistence';
import { getHost } from '../../core/host/nativeHost';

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
      const text = getStorage()?.getItem(storageKey);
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
      getStorage()?.setItem(storageKey, JSON.stringify(value));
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
      for (const k of keys) {
        const text = getStorage()?.getItem(storageKeys[k] ?? k);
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
      for (const [k, v] of Object.entries(values)) getStorage()?.setItem(storageKeys[k] ?? k, JSON.stringify(v));
    },
  };
}
