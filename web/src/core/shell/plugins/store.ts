import { listen, type Unlisten } from '../events';
import { invoke } from '../invoke';

export const STORE_CHANGE_EVENT = 'store://change';

export interface StoreChangePayload {
  resourceId: number;
  key: string;
  value: unknown;
  exists: boolean;
}

export interface StoreLoadOptions {
  /** false switches the document's own saving off; the caller saves explicitly. */
  autoSave?: boolean;
  /** Values written when the document does not exist yet. */
  defaults?: Record<string, unknown>;
}

/** A key-value JSON document of the shell's store plugin. */
export class KvDocument {
  constructor(
    readonly rid: number,
    readonly path: string,
  ) {}

  static async load(path: string, options?: StoreLoadOptions): Promise<KvDocument> {
    const args: Record<string, unknown> = { path };
    if (options !== undefined) args.options = options;
    const rid = await invoke<number>('plugin:store|load', args);
    return new KvDocument(rid, path);
  }

  async get<T = unknown>(key: string): Promise<T | undefined> {
    const [value, exists] = await invoke<[unknown, boolean]>('plugin:store|get', { rid: this.rid, key });
    return exists ? (value as T) : undefined;
  }
  set(key: string, value: unknown): Promise<void> {
    return invoke('plugin:store|set', { rid: this.rid, key, value });
  }
  has(key: string): Promise<boolean> {
    return invoke('plugin:store|has', { rid: this.rid, key });
  }
  delete(key: string): Promise<boolean> {
    return invoke('plugin:store|delete', { rid: this.rid, key });
  }
  clear(): Promise<void> {
    return invoke('plugin:store|clear', { rid: this.rid });
  }
  reset(): Promise<void> {
    return invoke('plugin:store|reset', { rid: this.rid });
  }
  keys(): Promise<string[]> {
    return invoke('plugin:store|keys', { rid: this.rid });
  }
  values<T = unknown>(): Promise<T[]> {
    return invoke('plugin:store|values', { rid: this.rid });
  }
  entries<T = unknown>(): Promise<[string, T][]> {
    return invoke('plugin:store|entries', { rid: this.rid });
  }
  length(): Promise<number> {
    return invoke('plugin:store|length', { rid: this.rid });
  }
  reload(options?: { ignoreDefaults?: boolean }): Promise<void> {
    const args: Record<string, unknown> = { rid: this.rid };
    if (options !== undefined) args.options = options;
    return invoke('plugin:store|reload', args);
  }
  save(): Promise<void> {
    return invoke('plugin:store|save', { rid: this.rid });
  }

  /** Changes of one key of this document; the value is undefined when the key was removed. */
  onKeyChange<T = unknown>(key: string, handler: (value: T | undefined) => void): Promise<Unlisten> {
    return listen<StoreChangePayload>(STORE_CHANGE_EVENT, ({ payload }) => {
      if (payload.resourceId === this.rid && payload.key === key) {
        handler(payload.exists ? (payload.value as T) : undefined);
      }
    });
  }

  onChange<T = unknown>(handler: (key: string, value: T | undefined) => void): Promise<Unlisten> {
    return listen<StoreChangePayload>(STORE_CHANGE_EVENT, ({ payload }) => {
      if (payload.resourceId === this.rid) handler(payload.key, payload.exists ? (payload.value as T) : undefined);
    });
  }
}
