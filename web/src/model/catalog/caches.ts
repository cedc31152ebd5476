import type { ModelCapability } from '../capability';
import { canonicalCapability } from './capabilities';
import { kvDocBackend, type DocBackend } from './docBackend';

export const CACHE_MAX_AGE_MS = 604_800_000;

export interface CacheOptions {
  backend?: DocBackend;
  now?: () => number;
  saveDelayMs?: number;
}

/** A debounced writer; a failed write is dropped (the cache is only an accelerator). */
class DebouncedSave {
  private timer: ReturnType<typeof setTimeout> | null = null;
  constructor(
    private readonly delayMs: number,
    private readonly write: () => Promise<void>,
  ) {}
  schedule(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.write().catch(() => undefined);
    }, this.delayMs);
  }
  async flush(): Promise<void> {
    if (!this.timer) return;
    clearTimeout(this.timer);
    this.timer = null;
    await this.write().catch(() => undefined);
  }
}

export interface GroupCaps {
  at: number;
  caps: Record<string, ModelCapability>;
}

interface CapabilityDoc {
  version: 1;
  uid: string;
  groups: Record<string, GroupCaps>;
}

/** Capabilities of each group's models, per account, so the picker works at once on start. */
export class CapabilityCache {
  private doc: CapabilityDoc = { version: 1, uid: '', groups: {} };
  private loading: Promise<void> | null = null;
  private readonly backend: DocBackend;
  private readonly now: () => number;
  private readonly saver: DebouncedSave;

  constructor(options: CacheOptions = {}) {
    this.backend = options.backend ?? kvDocBackend('cap-cache.json', 'doc', 'quorvik.group-caps');
    this.now = options.now ?? Date.now;
    this.saver = new DebouncedSave(options.saveDelayMs ?? 500, () => this.backend.write(this.doc));
  }

  load(): Promise<void> {
    this.loading ??= (async () => {
      try {
        const raw = (await this.backend.read()) as Partial<CapabilityDoc> | undefined;
        if (raw && raw.version === 1 && typeof raw.uid === 'string' && raw.groups && typeof raw.groups === 'object') {
          this.doc = { version: 1, uid: raw.uid, groups: raw.groups };
        }
      } catch {
        // An unreadable cache starts empty.
      }
    })();
    return this.loading;
  }

  uid(): string {
    return this.doc.uid;
  }

  setUid(uid: string): void {
    if (this.doc.uid === uid) return;
    this.doc = { version: 1, uid, groups: {} };
    this.saver.schedule();
  }

  get(uid: string, group: string): GroupCaps | undefined {
    if (uid !== this.doc.uid) return undefined;
    const entry = this.doc.groups[group];
    if (!entry || this.now() - entry.at > CACHE_MAX_AGE_MS) return undefined;
    return entry;
  }

  isStale(uid: string, groups: string[], maxAgeMs: number): boolean {
    return groups.some((g) => {
      const entry = this.get(uid, g);
      return !entry || this.now() - entry.at > maxAgeMs;
    });
  }

  put(group: string, caps: Record<string, unknown>): void {
    const canonical: Record<string, ModelCapability> = {};
    for (const [model, cap] of Object.entries(caps)) canonical[model] = canonicalCapability(cap);
    this.doc.groups[group] = { at: this.now(), caps: canonical };
    this.saver.schedule();
  }

  /** The caps carried by model rows, keyed by model id. */
  capsOfModels(models: { model: string; cap?: unknown }[]): Record<string, ModelCapability> {
    const out: Record<string, ModelCapability> = {};
    for (const row of models) if (row.cap && typeof row.cap === 'object') out[row.model] = canonicalCapability(row.cap);
    return out;
  }

  clear(): void {
    this.doc = { version: 1, uid: this.doc.uid, groups: {} };
    this.saver.schedule();
  }

  flush(): Promise<void> {
    return this.saver.flush();
  }
}

export type DiskCacheName = 'userInfo' | 'groups' | 'serverSkills' | 'creditsWeek';

interface DiskEntry {
  at: number;
  uid?: string;
  data: unknown;
}

interface DiskDoc {
  version: 1;
  entries: Record<string, DiskEntry>;
}

/** The last server answers behind the first screens, per account, for 7 days. */
export class DiskCache {
  private doc: DiskDoc = { version: 1, entries: {} };
  private currentUid = '';
  private loading: Promise<void> | null = null;
  private readonly backend: DocBackend;
  private readonly now: () => number;
  private readonly saver: DebouncedSave;

  constructor(options: CacheOptions = {}) {
    this.backend = options.backend ?? kvDocBackend('config-cache.json', 'doc', 'quorvik.config-cache');
    this.now = options.now ?? Date.now;
    this.saver = new DebouncedSave(options.saveDelayMs ?? 200, () => this.backend.write(this.doc));
  }

  load(): Promise<void> {
    this.loading ??= (async () => {
      try {
        const raw = (await this.backend.read()) as Partial<DiskDoc> | undefined;
        if (raw && raw.version === 1 && raw.entries && typeof raw.entries === 'object')
          this.doc = { version: 1, entries: raw.entries };
      } catch {
        // An unreadable cache starts empty.
      }
    })();
    return this.loading;
  }

  /** Switching accounts deletes the other accounts' entries. */
  setUid(uid: string): void {
    this.currentUid = uid;
    let changed = false;
    for (const [name, entry] of Object.entries(this.doc.entries)) {
      if (entry.uid && entry.uid !== uid) {
        delete this.doc.entries[name];
        changed = true;
      }
    }
    if (changed) this.saver.schedule();
  }

  private valid(name: string): DiskEntry | undefined {
    const entry = this.doc.entries[name];
    if (!entry) return undefined;
    if (entry.uid && entry.uid !== this.currentUid) return undefined;
    if (this.now() - entry.at > CACHE_MAX_AGE_MS) return undefined;
    return entry;
  }

  data<T = unknown>(name: DiskCacheName): T | undefined {
    return this.valid(name)?.data as T | undefined;
  }

  at(name: DiskCacheName): number | undefined {
    return this.valid(name)?.at;
  }

  set(name: DiskCacheName, data: unknown): void {
    const entry: DiskEntry = { at: this.now(), data };
    if (this.currentUid) entry.uid = this.currentUid;
    this.doc.entries[name] = entry;
    this.saver.schedule();
  }

  touch(name: DiskCacheName): void {
    const entry = this.valid(name);
    if (!entry) return;
    entry.at = this.now();
    this.saver.schedule();
  }

  clear(): void {
    this.doc = { version: 1, entries: {} };
    this.saver.schedule();
  }

  flush(): Promise<void> {
    return this.saver.flush();
  }
}

export const capabilityCache = new CapabilityCache();
export const diskCache = new DiskCache();

let hydration: Promise<void> | null = null;

/** Both cache loads, started once; settles whatever they do. */
export function startConfigHydration(): Promise<void> {
  hydration ??= Promise.allSettled([capabilityCache.load(), diskCache.load()]).then(() => undefined);
  return hydration;
}
