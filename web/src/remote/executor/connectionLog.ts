/** The executor's history of controller connections, kept in local storage (newest first). */

export type ConnectionEnd = 'disconnected' | 'interrupted' | 'kicked' | 'blocked' | 'stopped' | 'rejected';

export interface ConnectionLogEntry {
  id: string;
  deviceId: string;
  name: string;
  platform: string;
  appVersion: string;
  connectedAt: number;
  lastSeenAt: number;
  endedAt?: number;
  end?: ConnectionEnd;
  /** Rejected entries only: how many attempts were merged into this entry. */
  attempts?: number;
}

export interface LogStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export const CONNECTION_LOG_KEY = 'quorvik.remote.connections';
export const OLD_CONNECTION_LOG_KEY = 'quorvik.remote.connection-log';
export const CONNECTION_LOG_MAX = 300;
export const REJECTION_MERGE_MS = 10 * 60_000;

export interface ControllerIdentity {
  deviceId: string;
  name: string;
  platform: string;
  appVersion: string;
}

function isEntry(value: unknown): value is ConnectionLogEntry {
  if (!value || typeof value !== 'object') return false;
  const v = value as Record<string, unknown>;
  return typeof v.id === 'string' && typeof v.deviceId === 'string' && typeof v.connectedAt === 'number';
}

export class ConnectionLog {
  private entries: ConnectionLogEntry[] | undefined;
  private counter = 0;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly storage: () => LogStorage | undefined,
    private readonly now: () => number = Date.now,
  ) {}

  /** Reading the log the first time closes entries a previous run left open, as "interrupted". */
  list(): readonly ConnectionLogEntry[] {
    if (this.entries) return this.entries;
    const store = this.storage();
    let parsed: unknown = [];
    try {
      store?.removeItem(OLD_CONNECTION_LOG_KEY);
      parsed = JSON.parse(store?.getItem(CONNECTION_LOG_KEY) ?? '[]');
    } catch {
      parsed = [];
    }
    const entries = (Array.isArray(parsed) ? parsed.filter(isEntry) : []).slice(0, CONNECTION_LOG_MAX);
    let repaired = false;
    for (const entry of entries) {
      if (entry.end) continue;
      entry.end = 'interrupted';
      entry.endedAt = entry.lastSeenAt || entry.connectedAt;
      repaired = true;
    }
    this.entries = entries;
    if (repaired) this.save();
    return entries;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** The entry still open, if any. */
  openEntry(): ConnectionLogEntry | undefined {
    return this.list().find((e) => !e.end);
  }

  open(who: ControllerIdentity): ConnectionLogEntry {
    this.close('disconnected');
    const at = this.now();
    const entry: ConnectionLogEntry = { id: this.newId(at), ...who, connectedAt: at, lastSeenAt: at };
    this.mutable().unshift(entry);
    this.trim();
    this.save();
    return entry;
  }

  /** Moves the open entry's last-seen time (the heartbeat). */
  touch(): void {
    const entry = this.openEntry();
    if (!entry) return;
    entry.lastSeenAt = this.now();
    this.save();
  }

  close(end: ConnectionEnd, at: number = this.now()): void {
    const entry = this.openEntry();
    if (!entry) return;
    entry.endedAt = at;
    entry.lastSeenAt = at;
    entry.end = end;
    this.save();
  }

  /** One entry per device for repeated rejections within 10 minutes, counting the attempts. */
  rejected(who: ControllerIdentity): void {
    const at = this.now();
    const newest = this.list().find((e) => e.end);
    if (
      newest &&
      newest.end === 'rejected' &&
      newest.deviceId === who.deviceId &&
      at - (newest.endedAt ?? 0) < REJECTION_MERGE_MS
    ) {
      newest.endedAt = at;
      newest.lastSeenAt = at;
      newest.attempts = (newest.attempts ?? 1) + 1;
    } else {
      const entry: ConnectionLogEntry = {
        id: this.newId(at),
        ...who,
        connectedAt: at,
        lastSeenAt: at,
        endedAt: at,
        end: 'rejected',
        attempts: 1,
      };
      const list = this.mutable();
      const openIndex = list.findIndex((e) => !e.end);
      // The open entry stays first: it is the connection shown as current.
      list.splice(openIndex === 0 ? 1 : 0, 0, entry);
      this.trim();
    }
    this.save();
  }

  /** Keeps only the open entry. */
  clear(): void {
    const open = this.openEntry();
    this.entries = open ? [open] : [];
    this.save();
  }

  private mutable(): ConnectionLogEntry[] {
    return this.list() as ConnectionLogEntry[];
  }

  private trim(): void {
    const list = this.mutable();
    if (list.length > CONNECTION_LOG_MAX) list.length = CONNECTION_LOG_MAX;
  }

  private newId(at: number): string {
    this.counter += 1;
    return `${at.toString(36)}-${this.counter.toString(36)}`;
  }

  private save(): void {
    // A new list on every change, so readers comparing by reference see it.
    this.entries = [...(this.entries ?? [])];
    try {
      this.storage()?.setItem(CONNECTION_LOG_KEY, JSON.stringify(this.entries ?? []));
    } catch (error) {
      console.warn('connection log not saved', error);
    }
    for (const listener of this.listeners) listener();
  }
}
