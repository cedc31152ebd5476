/**
 * The user's decisions about MCP servers: approved configurations (by fingerprint), servers and
 * tools turned off, and servers that join a conversation only when named. The native half never
 * reads them; every catalog and call request carries `trusted` and `disabled` in its policy.
 *
 * This computer's record (`LocalMcpPrefs`) is kept in the key-value document "mcp-prefs.json"
 * (four keys), or in one local-storage entry without a native host. A controlled computer's
 * (`RemoteMcpPrefs`) is read and changed there, over the relay.
 */
import { pageStorage } from '../../core/boot/pageStorage';
import { emptyMcpPrefs, type McpPrefs, type McpPrefsOpName, type McpPrefsStore } from '../../core/computer/computerMcp';
import { getHost } from '../../core/host/nativeHost';
import { kvMultiBackend } from '../../model/catalog/docBackend';

export type { McpPrefs, McpPrefsOpName, McpPrefsStore };

/** The other device's preferences: `doc` reads them ("mcp.prefs"), `op` applies one named change ("mcp.op"). */
export interface RemoteMcpPrefsProvider {
  doc(): Promise<unknown>;
  op(name: McpPrefsOpName, args: unknown[]): Promise<unknown>;
}

/** Where this computer's record is kept. */
export interface McpPrefsBackend {
  read(): Promise<Partial<Record<keyof McpPrefs, unknown>>>;
  write(prefs: McpPrefs): Promise<void>;
}

export const MCP_PREFS_FILE = 'mcp-prefs.json';
export const MCP_PREFS_STORAGE_KEY = 'quorvik.mcp-prefs';
const KEYS = ['trusted', 'disabled', 'disabledTools', 'manual'] as const;

/** The page's own storage of the record: the host's key-value document, or local storage without a host. */
export function hostMcpPrefsBackend(): McpPrefsBackend {
  const kv = kvMultiBackend(MCP_PREFS_FILE, {});
  return {
    async read() {
      if (getHost().kind !== 'web') return kv.read([...KEYS]);
      const text = pageStorage.storage.getItem(MCP_PREFS_STORAGE_KEY);
      const value: unknown = text ? JSON.parse(text) : {};
      return value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
    },
    async write(prefs) {
      if (getHost().kind !== 'web') return kv.write({ ...prefs });
      pageStorage.storage.setItem(MCP_PREFS_STORAGE_KEY, JSON.stringify(prefs));
    },
  };
}

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

function normalizeList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const set = new Set(value.filter((v): v is string => typeof v === 'string' && v !== ''));
  return [...set].sort(byCodeUnits);
}

function normalizeToolMap(value: unknown): Record<string, string[]> {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
  const out: Record<string, string[]> = {};
  for (const [key, list] of Object.entries(value as Record<string, unknown>)) {
    const tools = normalizeList(list);
    if (key !== '' && tools.length) out[key] = tools;
  }
  return out;
}

export function normalizeMcpPrefs(value: unknown): McpPrefs {
  const record = value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  return {
    trusted: normalizeList(record.trusted),
    disabled: normalizeList(record.disabled),
    disabledTools: normalizeToolMap(record.disabledTools),
    manual: normalizeList(record.manual),
  };
}

const withAdded = (list: string[], item: string) => (list.includes(item) ? list : [...list, item].sort(byCodeUnits));
const withRemoved = (list: string[], item: string) => list.filter((v) => v !== item);

/** The named changes, each as its change of a record. */
const CHANGES: Record<McpPrefsOpName, (record: McpPrefs, args: never) => McpPrefs> = {
  trustFingerprint: (r, [fingerprint]: [string]) => ({ ...r, trusted: withAdded(r.trusted, fingerprint) }),
  revokeFingerprint: (r, [fingerprint]: [string]) => ({ ...r, trusted: withRemoved(r.trusted, fingerprint) }),
  setServerEnabled: (r, [name, enabled]: [string, boolean]) => ({
    ...r,
    disabled: enabled ? withRemoved(r.disabled, name) : withAdded(r.disabled, name),
  }),
  setServerManualOnly: (r, [name, manual]: [string, boolean]) => ({
    ...r,
    manual: manual ? withAdded(r.manual, name) : withRemoved(r.manual, name),
  }),
  setMcpToolEnabled: (r, [server, tool, enabled]: [string, string, boolean]) => {
    const list = enabled
      ? withRemoved(r.disabledTools[server] ?? [], tool)
      : withAdded(r.disabledTools[server] ?? [], tool);
    const disabledTools = { ...r.disabledTools };
    if (list.length) disabledTools[server] = list;
    else delete disabledTools[server];
    return { ...r, disabledTools };
  },
  setAllMcpToolsEnabled: (r, [server, tools, enabled]: [string, string[], boolean]) => {
    const disabledTools = { ...r.disabledTools };
    const list = normalizeList(tools);
    if (enabled || !list.length) delete disabledTools[server];
    else disabledTools[server] = list;
    return { ...r, disabledTools };
  },
};

/**
 * A computer's record as the page keeps it: read once (concurrent loads share the read; of reads
 * started one after another, the last one's answer stays), with listeners told of every change.
 */
abstract class McpPrefsRecord implements McpPrefsStore {
  protected record: McpPrefs = emptyMcpPrefs();
  private loaded = false;
  private pending: Promise<void> | null = null;
  private reads = 0;
  private readonly listeners = new Set<() => void>();

  /** The stored record, or null when it could not be read and the next load should ask again. */
  protected abstract read(): Promise<McpPrefs | null>;
  /** Applies one named change where the record is kept. */
  protected abstract apply(name: McpPrefsOpName, args: unknown[], alwaysSave: boolean): Promise<void>;

  protected notify(): void {
    for (const listener of [...this.listeners]) listener();
  }

  readonly load = (): Promise<void> => {
    if (this.loaded) return Promise.resolve();
    if (this.pending) return this.pending;
    const read = ++this.reads;
    const load = this.read()
      .then((next) => {
        if (read !== this.reads) return;
        if (!next) {
          this.record = emptyMcpPrefs();
          return;
        }
        this.record = next;
        this.loaded = true;
        this.notify();
      })
      .finally(() => {
        if (this.pending === load) this.pending = null;
      });
    this.pending = load;
    return load;
  };

  readonly reload = (): Promise<void> => {
    this.loaded = false;
    this.pending = null;
    return this.load();
  };

  readonly get = (): McpPrefs => this.record;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  readonly isServerEnabled = (name: string) => !this.record.disabled.includes(name);
  readonly isManualOnly = (name: string) => this.record.manual.includes(name);
  readonly disabledToolsOf = (name: string): string[] => this.record.disabledTools[name] ?? [];
  readonly isToolEnabled = (server: string, tool: string) => !this.disabledToolsOf(server).includes(tool);

  readonly trustFingerprint = (fingerprint: string) => this.apply('trustFingerprint', [fingerprint], false);
  readonly revokeFingerprint = (fingerprint: string) => this.apply('revokeFingerprint', [fingerprint], false);
  readonly setServerEnabled = (name: string, enabled: boolean) =>
    this.apply('setServerEnabled', [name, enabled], false);
  readonly setServerManualOnly = (name: string, manual: boolean) =>
    this.apply('setServerManualOnly', [name, manual], false);
  readonly setMcpToolEnabled = (server: string, tool: string, enabled: boolean) =>
    this.apply('setMcpToolEnabled', [server, tool, enabled], false);
  readonly setAllMcpToolsEnabled = (server: string, tools: string[], enabled: boolean) =>
    this.apply('setAllMcpToolsEnabled', [server, tools, enabled], true);
}

/** This computer's decisions, kept by `backend`; an unreadable record reads as the empty one. */
export class LocalMcpPrefs extends McpPrefsRecord {
  constructor(private readonly backend: McpPrefsBackend) {
    super();
  }

  protected async read(): Promise<McpPrefs> {
    try {
      return normalizeMcpPrefs(await this.backend.read());
    } catch {
      return emptyMcpPrefs();
    }
  }

  /** Writes a whole record. */
  async save(next: McpPrefs): Promise<void> {
    const previous = this.record;
    this.record = next;
    try {
      await this.backend.write(next);
    } catch (error) {
      // A lost write would bring a revoked approval or a turned-off server back at the next start:
      // the change is undone here and reported to the caller.
      if (this.record === next) this.record = previous;
      this.notify();
      throw error;
    }
    this.notify();
  }

  protected async apply(name: McpPrefsOpName, args: unknown[], alwaysSave: boolean): Promise<void> {
    await this.load();
    const next = CHANGES[name](this.record, args as never);
    if (!alwaysSave && JSON.stringify(next) === JSON.stringify(this.record)) return;
    await this.save(next);
  }
}

/**
 * A controlled computer's decisions: read there whole, changed there by name, then read again. A
 * failed read leaves the record empty and is tried again by the next load.
 */
export class RemoteMcpPrefs extends McpPrefsRecord {
  constructor(private readonly provider: RemoteMcpPrefsProvider) {
    super();
  }

  protected async read(): Promise<McpPrefs | null> {
    try {
      return normalizeMcpPrefs(await this.provider.doc());
    } catch {
      return null;
    }
  }

  protected async apply(name: McpPrefsOpName, args: unknown[]): Promise<void> {
    await this.provider.op(name, args);
    await this.reload();
  }
}

/**
 * What a controller reads ("mcp.prefs", the record once read) and changes ("mcp.op", by name) of
 * this computer's decisions.
 */
export function mcpHostPort(store: McpPrefsStore) {
  return {
    prefs: async (): Promise<McpPrefs> => {
      await store.load();
      return store.get();
    },
    trustFingerprint: store.trustFingerprint,
    revokeFingerprint: store.revokeFingerprint,
    setServerEnabled: store.setServerEnabled,
    setServerManualOnly: store.setServerManualOnly,
    setMcpToolEnabled: store.setMcpToolEnabled,
    setAllMcpToolsEnabled: store.setAllMcpToolsEnabled,
  };
}
