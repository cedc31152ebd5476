export const SEEN_HASH_KEY = 'quorvik.hooks.seenHash';
export const NOTIFIED_HASH_KEY = 'quorvik.hooks.notifiedHash';

/** FNV-1a (32 bit) over the UTF-16 code units, as 8 lower-case hex digits. */
export function contentHash(text: string): string {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

type HashMap = Record<string, string>;

/**
 * Whether a workspace's project hooks file changed since the user last reviewed it: a changed file
 * is announced once and marked on the hooks screen until it is reviewed.
 */
export class HookNotices {
  private readonly loadedHashes = new Map<string, string>();
  private readonly listeners = new Set<() => void>();

  constructor(private readonly storage: () => Pick<Storage, 'getItem' | 'setItem'> | null) {}

  private read(key: string): HashMap {
    try {
      const text = this.storage()?.getItem(key);
      const value = text ? (JSON.parse(text) as unknown) : {};
      return value && typeof value === 'object' && !Array.isArray(value) ? (value as HashMap) : {};
    } catch {
      return {};
    }
  }

  private write(key: string, root: string, hash: string): void {
    try {
      this.storage()?.setItem(key, JSON.stringify({ ...this.read(key), [root]: hash }));
    } catch {
      // a failed write leaves the old record
    }
  }

  private notify(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (error) {
        console.error('[hooks] notice listener failed', error);
      }
    }
  }

  loaded(root: string, content: string): void {
    const hash = contentHash(content);
    if (this.loadedHashes.get(root) === hash) return;
    this.loadedHashes.set(root, hash);
    this.notify();
  }

  changedSinceSeen(root: string, content: string | undefined | null): boolean {
    if (content === undefined || content === null) return false;
    return contentHash(content) !== this.read(SEEN_HASH_KEY)[root];
  }

  rootChanged(root: string): boolean {
    const loaded = this.loadedHashes.get(root);
    return loaded !== undefined && loaded !== this.read(SEEN_HASH_KEY)[root];
  }

  /** The roots loaded in this launch whose project hooks changed since the user last reviewed them. */
  changedRoots(): string[] {
    return [...this.loadedHashes.keys()].filter((root) => this.rootChanged(root)).sort();
  }

  /** True when a "hooks.changed" notification should be posted for this content. */
  announceOnce(root: string, content: string): boolean {
    this.loaded(root, content);
    const hash = contentHash(content);
    if (this.read(NOTIFIED_HASH_KEY)[root] === hash) return false;
    this.write(NOTIFIED_HASH_KEY, root, hash);
    this.notify();
    return this.changedSinceSeen(root, content);
  }

  markSeen(root: string, content: string): void {
    const hash = contentHash(content);
    this.loadedHashes.set(root, hash);
    this.write(SEEN_HASH_KEY, root, hash);
    this.notify();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }
}
