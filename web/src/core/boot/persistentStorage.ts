/** The operations of a key-value document that the settings storage needs. */
export interface KvDoc {
  entries<T = unknown>(): Promise<[string, T][]>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<boolean>;
  save(): Promise<void>;
}

export const LEGACY_KEYS = [
  'quorvik.ui',
  'quorvik.model-selection',
  'quorvik.model-selection.uid',
  'quorvik.device-id',
  'quorvik.apiEnv',
  'quorvik.server-config',
  'quorvik.relay.last-location',
  'quorvik.hooks.seenHash',
  'quorvik.hooks.notifiedHash',
  'quorvik.lang',
  'quorvik.notificationPrompt.dismissed',
] as const;

export const WRITE_DELAY_MS = 150;

/**
 * A Storage-like object over one key-value document. Reads come from memory; writes are
 * debounced and serialised so two document writes never overlap.
 */
export class PersistentStorage {
  private readonly data: Map<string, string>;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly pending = new Set<string>();
  private writing: Promise<void> = Promise.resolve();

  constructor(
    readonly doc: KvDoc,
    initial: Map<string, string>,
    readonly delayMs = WRITE_DELAY_MS,
  ) {
    this.data = initial;
  }

  get length(): number {
    return this.data.size;
  }

  key(index: number): string | null {
    return [...this.data.keys()][index] ?? null;
  }

  getItem(key: string): string | null {
    return this.data.get(key) ?? null;
  }

  setItem(key: string, value: unknown): void {
    const text = String(value);
    if (this.data.get(key) === text) return;
    this.data.set(key, text);
    this.pending.add(key);
    this.schedule();
  }

  removeItem(key: string): void {
    if (!this.data.has(key)) return;
    this.data.delete(key);
    this.pending.add(key);
    this.schedule();
  }

  clear(): void {
    if (this.data.size === 0) return;
    for (const key of this.data.keys()) this.pending.add(key);
    this.data.clear();
    this.schedule();
  }

  private schedule(): void {
    if (this.timer !== null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.flush();
    }, this.delayMs);
  }

  flush(): Promise<void> {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    if (this.pending.size === 0) return this.writing;
    const keys = [...this.pending];
    this.pending.clear();
    this.writing = this.writing.then(async () => {
      try {
        for (const key of keys) {
          const value = this.data.get(key);
          if (value === undefined) await this.doc.delete(key);
          else await this.doc.set(key, value);
        }
        await this.doc.save();
      } catch {
        // written again with the next change or flush
        for (const key of keys) this.pending.add(key);
      }
    });
    return this.writing;
  }
}

/**
 * Loads the document's text entries and moves legacy keys out of the browser's storage.
 * The document wins over a browser copy of the same key.
 */
export async function openPersistentStorage(
  doc: KvDoc,
  legacy: Storage | null,
  delayMs = WRITE_DELAY_MS,
  isAbandoned: () => boolean = () => false,
): Promise<{ storage: PersistentStorage; moved: string[] }> {
  const data = new Map<string, string>();
  for (const [key, value] of await doc.entries()) {
    if (typeof value === 'string') data.set(key, value);
  }
  const found: [string, string][] = [];
  if (legacy) {
    for (const key of LEGACY_KEYS) {
      if (data.has(key)) continue;
      const value = legacy.getItem(key);
      if (typeof value === 'string') found.push([key, value]);
    }
  }
  if (found.length > 0) {
    if (isAbandoned()) throw new Error('abandoned');
    for (const [key, value] of found) await doc.set(key, value);
    await doc.save();
    // A late opening must not take keys out of the storage this page load is using.
    if (isAbandoned()) throw new Error('abandoned');
    for (const [key, value] of found) {
      data.set(key, value);
      legacy?.removeItem(key);
    }
  }
  return { storage: new PersistentStorage(doc, data, delayMs), moved: found.map(([key]) => key) };
}
