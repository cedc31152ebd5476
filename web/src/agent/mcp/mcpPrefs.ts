/**
 * The user's decisions about MCP servers: approved configurations (by fingerprint), servers and
 * tools turned off, and servers that join a conversation only when named. The native half never
 * reads them; every catalog and call request carries `trusted` and `disabled` in its policy.
 *
 * Stored in the key-value document "mcp-prefs.json" (four keys), in one local-storage entry
 * without a native host, or, while this window controls another device, on that device through
 * a remote provider.
 */
import { getStorage } from '../../core/boot/persistence';
import { getHost } from '../../core/host/nativeHost';
import { kvMultiBackend } from '../../model/catalog/docBackend';

export interface McpPrefs {
  trusted: string[];
  disabled: string[];
  disabledTools: Record<string, string[]>;
  manual: string[];
}

export type McpPrefsOpName =
  | 'trustFingerprint'
  | 'revokeFingerprint'
  | 'setServerEnabled'
  | 'setServerManualOnly'
  | 'setMcpToolEnabled'
  | 'setAllMcpToolsEnabled';

/** The other device's preferences: `doc` reads them ("mcp.prefs"), `op` applies one named change ("mcp.op"). */
export interface RemoteMcpPrefsProvider {
  doc(): Promise<unknown>;
  op(name: McpPrefsOpName, args: unknown[]): Promise<unknown>;
}

/** Where the local record is kept; replaceable for tests. */
export interface McpPrefsBackend {
  read(): Promise<Partial<Record<keyof McpPrefs, unknown>>>;
  write(prefs: McpPrefs): Promise<void>;
}

export const MCP_PREFS_FILE = 'mcp-prefs.json';
export const MCP_PREFS_STORAGE_KEY = 'quorvik.mcp-prefs';
const KEYS = ['trusted', 'disabled', 'disabledTools', 'manual'] as const;

function defaultBackend(): McpPrefsBackend {
  const kv = kvMultiBackend(MCP_PREFS_FILE, {});
  return {
    async read() {
      if (getHost().kind !== 'web') return kv.read([...KEYS]);
      const text = getStorage()?.getItem(MCP_PREFS_STORAGE_KEY);
      const value: unknown = text ? JSON.parse(text) : {};
      return value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
    },
    async write(prefs) {
      if (getHost().kind !== 'web') return kv.write({ ...prefs });
      getStorage()?.setItem(MCP_PREFS_STORAGE_KEY, JSON.stringify(prefs));
    },
  };
}

export const emptyMcpPrefs = (): McpPrefs => ({ trusted: [], disabled: [], disabledTools: {}, manual: [] });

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

let record: McpPrefs = emptyMcpPrefs();
let loaded = false;
let pending: Promise<void> | null = null;
let provider: RemoteMcpPrefsProvider | null = null;
let generation = 0;
let backend: McpPrefsBackend | null = null;
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

const store = () => (backend ??= defaultBackend());

async function readRecord(gen: number): Promise<void> {
  let next: McpPrefs;
  if (provider) {
    try {
      next = normalizeMcpPrefs(await provider.doc());
    } catch {
      // Not marked loaded: the next caller asks the device again.
      if (gen === generation) record = emptyMcpPrefs();
      return;
    }
  } else {
    try {
      next = normalizeMcpPrefs(await store().read());
    } catch {
      next = emptyMcpPrefs();
    }
  }
  if (gen !== generation) return;
  record = next;
  loaded = true;
  notify();
}

export function loadMcpPrefs(): Promise<void> {
  if (loaded) return Promise.resolve();
  if (pending) return pending;
  const gen = generation;
  const load = readRecord(gen).finally(() => {
    if (pending === load) pending = null;
  });
  pending = load;
  return load;
}

export function reloadMcpPrefs(): Promise<void> {
  loaded = false;
  pending = null;
  return loadMcpPrefs();
}

export const getMcpPrefs = (): McpPrefs => record;

export function subscribeMcpPrefs(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export const isServerEnabled = (name: string) => !record.disabled.includes(name);
export const isManualOnly = (name: string) => record.manual.includes(name);
export const disabledToolsOf = (name: string): string[] => record.disabledTools[name] ?? [];
export const isToolEnabled = (server: string, tool: string) => !disabledToolsOf(server).includes(tool);

/** Whether the decisions that count are another device's. */
export const mcpPrefsRemote = () => provider !== null;

export function setRemoteMcpPrefsProvider(next: RemoteMcpPrefsProvider | null): void {
  provider = next;
  generation += 1;
  record = emptyMcpPrefs();
  loaded = false;
  pending = null;
  notify();
}

/** Test seam: the local storage of the record (null restores the default). */
export function setMcpPrefsBackend(next: McpPrefsBackend | null): void {
  backend = next;
}

/** Test seam: forgets everything, as on a fresh page. */
export function resetMcpPrefsForTests(): void {
  record = emptyMcpPrefs();
  loaded = false;
  pending = null;
  provider = null;
  backend = null;
  generation += 1;
  listeners.clear();
}

/** Writes a whole local record; refused while another device's preferences are shown. */
export async function saveMcpPrefs(next: McpPrefs): Promise<void> {
  if (provider) throw new Error('Local MCP prefs must not be written while in remote mode');
  const previous = record;
  record = next;
  try {
    await store().write(next);
  } catch (error) {
    // A lost write would bring a revoked approval or a turned-off server back at the next start:
    // the change is undone here and reported to the caller.
    if (record === next) record = previous;
    notify();
    throw error;
  }
  notify();
}

const withAdded = (list: string[], item: string) => (list.includes(item) ? list : [...list, item].sort(byCodeUnits));
const withRemoved = (list: string[], item: string) => list.filter((v) => v !== item);

/** Runs a named change: remotely on the controlled device, else on the local record. */
async function change(
  name: McpPrefsOpName,
  args: unknown[],
  apply: (current: McpPrefs) => McpPrefs | null,
  saveAlways = false,
): Promise<void> {
  if (provider) {
    await provider.op(name, args);
    await reloadMcpPrefs();
    return;
  }
  await loadMcpPrefs();
  const next = apply(record);
  if (!next) return;
  if (!saveAlways && JSON.stringify(next) === JSON.stringify(record)) return;
  await saveMcpPrefs(next);
}

export const trustFingerprint = (fingerprint: string) =>
  change('trustFingerprint', [fingerprint], (r) => ({ ...r, trusted: withAdded(r.trusted, fingerprint) }));

export const revokeFingerprint = (fingerprint: string) =>
  change('revokeFingerprint', [fingerprint], (r) => ({ ...r, trusted: withRemoved(r.trusted, fingerprint) }));

export const setServerEnabled = (name: string, enabled: boolean) =>
  change('setServerEnabled', [name, enabled], (r) => ({
    ...r,
    disabled: enabled ? withRemoved(r.disabled, name) : withAdded(r.disabled, name),
  }));

export const setServerManualOnly = (name: string, manual: boolean) =>
  change('setServerManualOnly', [name, manual], (r) => ({
    ...r,
    manual: manual ? withAdded(r.manual, name) : withRemoved(r.manual, name),
  }));

export const setMcpToolEnabled = (server: string, tool: string, enabled: boolean) =>
  change('setMcpToolEnabled', [server, tool, enabled], (r) => {
    const list = enabled
      ? withRemoved(r.disabledTools[server] ?? [], tool)
      : withAdded(r.disabledTools[server] ?? [], tool);
    const disabledTools = { ...r.disabledTools };
    if (list.length) disabledTools[server] = list;
    else delete disabledTools[server];
    return { ...r, disabledTools };
  });

export const setAllMcpToolsEnabled = (server: string, tools: string[], enabled: boolean) =>
  change(
    'setAllMcpToolsEnabled',
    [server, tools, enabled],
    (r) => {
      const disabledTools = { ...r.disabledTools };
      const list = normalizeList(tools);
      if (enabled || !list.length) delete disabledTools[server];
      else disabledTools[server] = list;
      return { ...r, disabledTools };
    },
    true,
  );
