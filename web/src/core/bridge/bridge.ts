import { t } from '../i18n/i18n';
import type { ActiveComputerPort, ComputerFiles } from '../computer/activeComputer';
import { callLocalNative, callNative, callOn, localNative, type NativeInvoker } from '../host/callNative';
import { getHost, hasNativeHost } from '../host/nativeHost';
import { toBytes } from '../shell/plugins/http';
import { resolveReadPath, resolveWritePath } from '../workspace/resolve';

export { resolveReadPath, resolveWritePath };
export const LSP_STATUS_EVENT = 'lsp-server-status';
const SKILL_PREFIX = 'quorvik.skillfile.';

export function webRefusal(feature: string): Error {
  return new Error(`NOT_SUPPORTED: ${feature} requires the desktop app`);
}

const isWebFs = (p: string | undefined) => !!p && p.startsWith('web-fs:');
const isPseudoRead = (p: string | undefined) => isWebFs(p);
const isPseudoWrite = (p: string | undefined) => isWebFs(p) || p === 'web://download';
const trimSlashes = (p: string) => p.replace(/[\\/]+$/, '');

function web(): boolean {
  return !hasNativeHost();
}

function guard(feature: string, pseudo = false): void {
  if (web() || pseudo) throw webRefusal(feature);
}

// ---- skills -------------------------------------------------------------------------------

function skillKeys(skillId: string): string[] {
  const keys: string[] = [];
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i);
    if (key?.startsWith(`${SKILL_PREFIX}${skillId}.`)) keys.push(key);
  }
  return keys;
}

export async function ensureSkillsRoot(): Promise<string> {
  return web() ? 'web://skills' : callNative<string>('skills_ensure_root');
}

export async function writeSkillFile(skillId: string, filename: string, content: string): Promise<void> {
  if (web()) {
    localStorage.setItem(`${SKILL_PREFIX}${skillId}.${filename}`, content);
    return;
  }
  await callNative('skills_write_file', { skillId, filename, content });
}

export async function readSkillFile(skillId: string, filename: string): Promise<string | null> {
  if (web()) return localStorage.getItem(`${SKILL_PREFIX}${skillId}.${filename}`);
  return callNative<string>('skills_read_file', { skillId, filename });
}

export async function listSkillIds(): Promise<string[]> {
  if (!web()) return callNative<string[]>('skills_list_ids');
  const ids = new Set<string>();
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i) ?? '';
    const match = /^quorvik\.skillfile\.([^.]+)\.SKILL\.md$/.exec(key);
    if (match) ids.add(match[1]!);
  }
  return [...ids].sort();
}

export async function listSkillReferences(skillId: string): Promise<string[]> {
  if (!web()) return callNative<string[]>('skills_list_references', { skillId });
  const prefix = `${SKILL_PREFIX}${skillId}.references/`;
  return skillKeys(skillId)
    .filter((key) => key.startsWith(prefix) && key.endsWith('.md'))
    .map((key) => key.slice(prefix.length, -'.md'.length))
    .sort();
}

/** One folder with a SKILL.md found by `scanSkillDir`. */
export interface SkillScanEntry {
  /** The folder's full path. */
  dir: string;
  /** The folder relative to the scanned one, "/" separated; "" for the scanned folder itself. */
  rel: string;
  /** The whole SKILL.md text, unparsed. */
  manual: string;
  /** What an import would copy, relative and "/" separated, SKILL.md among them. */
  files: string[];
  /** One note per entry the walk left out (links, size and count limits). */
  skipped: string[];
  bytes: number;
}

/** What `importSkillDir` installed. */
export interface SkillImportResult {
  /** The installed folder's path. */
  dir: string;
  files: string[];
  /** The walk's notes, then one per file that could not be copied. */
  skipped: string[];
  bytes: number;
}

export async function scanSkillDir(path: string): Promise<SkillScanEntry[]> {
  guard('scanning local folders');
  return callNative<SkillScanEntry[]>('skills_scan_dir', { path });
}

/**
 * Installs a copy of `sourceDir` (which must hold a SKILL.md) as the skill `skillId`. An installed
 * skill of that id is refused unless `replace` (the person confirmed it); it then goes to the trash.
 */
export async function importSkillDir(sourceDir: string, skillId: string, replace = false): Promise<SkillImportResult> {
  guard('importing a skill folder');
  return callNative<SkillImportResult>('skills_import_dir', { sourceDir, skillId, replace });
}

export async function writeSkillBytes(
  skillId: string,
  filename: string,
  contents: Uint8Array | number[],
): Promise<void> {
  guard('writing skill assets');
  await callNative('skills_write_bytes', { skillId, filename, contents: Array.from(contents) });
}

export async function listSkillFiles(skillId: string): Promise<string[]> {
  return web() ? [] : callNative<string[]>('skills_list_files', { skillId });
}

export async function trashSkillDir(skillId: string): Promise<string | null> {
  if (web()) {
    for (const key of skillKeys(skillId)) localStorage.removeItem(key);
    return null;
  }
  return callNative<string | null>('skills_trash_dir', { skillId });
}

export async function purgeSkillTrash(keepDays: number): Promise<number> {
  return web() ? 0 : callNative<number>('skills_purge_trash', { keepDays });
}

export async function removeSkillDir(skillId: string): Promise<void> {
  if (web()) {
    for (const key of skillKeys(skillId)) localStorage.removeItem(key);
    return;
  }
  await callNative('skills_remove_dir', { skillId });
}

// ---- folders ------------------------------------------------------------------------------

async function browserPickDir(): Promise<string | null> {
  const picker = (window as unknown as { showDirectoryPicker?: () => Promise<{ name: string }> }).showDirectoryPicker;
  if (!picker) return null;
  try {
    const handle = await picker();
    return `web-fs:${handle.name}`;
  } catch {
    return null;
  }
}

export async function pickWorkspaceDir(): Promise<string | null> {
  if (web()) return browserPickDir();
  return callNative<string>('workspace_pick_dir');
}

export async function pickWorkspaceDirs(): Promise<string[]> {
  if (web()) {
    const one = await browserPickDir();
    return one ? [one] : [];
  }
  return callNative<string[]>('workspace_pick_dirs');
}

export function isBrowseUnsupported(error: unknown): boolean {
  if (error && typeof error === 'object' && (error as { code?: unknown }).code === 'SCOPE_DENIED') return true;
  const message = (error instanceof Error ? error.message : typeof error === 'string' ? error : '').toLowerCase();
  return (
    ['未开放', 'not exposed', 'not available', 'not supported', 'unsupported', 'not found'].some((w) =>
      message.includes(w),
    ) || /command .* not found/.test(message)
  );
}

export async function defaultWorkspacePath(): Promise<string> {
  return web() ? 'web://download' : callNative<string>('workspace_default_path');
}

// ---- files --------------------------------------------------------------------------------

function offerDownload(data: Uint8Array | string, name: string): void {
  const blob = new Blob([data as BlobPart]);
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 2000);
}

function lastSegment(path: string, fallback: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] || fallback;
}

export interface WriteOptions {
  allowOutside?: boolean;
  roots?: string[];
}

export async function baselinePurge(conversationId: string, messageIds?: string[]): Promise<number> {
  if (web()) return 0;
  return callLocalNative<number>('baseline_purge', { conversationId, messageIds });
}
export async function baselineUsage(): Promise<number> {
  if (web()) return 0;
  return callLocalNative<number>('baseline_usage');
}

// ---- language servers ---------------------------------------------------------------------

export const DEFAULT_DIAGNOSTICS = { skipped: true, timedOut: false, stale: false, server: null, count: 0, text: '' };

/** The language-server commands, each sent with the list of servers this device approved. */
export interface LspCommands {
  install(name: string): Promise<unknown>;
  /** Never fails: no server, a web host or a failed call answer `DEFAULT_DIAGNOSTICS`. */
  diagnostics(workspace: string, filePath: string): Promise<unknown>;
  servers(workspace: string): Promise<unknown[]>;
  query(args: {
    workspace: string;
    filePath: string;
    operation: string;
    line?: number;
    character?: number;
    query?: string;
  }): Promise<unknown>;
}

/**
 * The commands over `trusted`, the approvals to send (none: no `trusted` key is sent). They go to
 * the invoker `native` gives at each call: the active computer's for the settings screen (it lists
 * the servers of the workspace it shows), this computer's for the agent that runs here.
 */
export function lspCommands(trusted: () => string[] | undefined, native: () => NativeInvoker): LspCommands {
  const call = <T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> =>
    callOn<T>(native(), command, args);
  const withTrusted = (args: Record<string, unknown>): Record<string, unknown> => {
    const list = trusted();
    return list ? { ...args, trusted: list } : args;
  };
  return {
    async install(name) {
      guard('installing language servers');
      return call('lsp_install', withTrusted({ name }));
    },
    async diagnostics(workspace, filePath) {
      if (web() || isWebFs(workspace)) return { ...DEFAULT_DIAGNOSTICS };
      try {
        return await call('lsp_diagnostics', withTrusted({ workspace: trimSlashes(workspace), filePath }));
      } catch {
        return { ...DEFAULT_DIAGNOSTICS };
      }
    },
    async servers(workspace) {
      if (web() || isWebFs(workspace)) return [];
      return call<unknown[]>('lsp_servers', withTrusted({ workspace: trimSlashes(workspace) }));
    },
    async query(args) {
      guard('using language servers', isWebFs(args.workspace));
      return call('lsp_query', withTrusted({ ...args, workspace: trimSlashes(args.workspace) }));
    },
  };
}

/** The returned remover works even before the native subscription is in place. */
export function onLspStatus(handler: (payload: unknown) => void): () => void {
  if (web()) return () => undefined;
  let removed = false;
  let unlisten: (() => void) | null = null;
  getHost()
    .events.listen(LSP_STATUS_EVENT, (event) => handler(event.payload))
    .then((fn) => {
      if (removed) fn();
      else unlisten = fn;
    })
    .catch(() => undefined);
  return () => {
    removed = true;
    unlisten?.();
  };
}

// ---- machine, shell, tasks, terminals -----------------------------------------------------

export interface MachineInfo {
  tools: unknown[];
  [key: string]: unknown;
}
interface MachineEntry {
  at: number;
  answer: Promise<MachineInfo>;
  /** The answer once it came; a refresh is under way while `refreshing`. */
  value?: MachineInfo;
  refreshing?: boolean;
}
const MACHINE_TTL_MS = 60_000;

/** The machine's facts as the prompt and the skills page read them. */
export interface MachineInfoReader {
  get(workspace?: string): Promise<MachineInfo>;
}

/**
 * The machine's facts, shared for a minute per workspace. An older answer is still given at once
 * (the probes behind it start a process per tool, a tenth of a second or more, which each turn's
 * prompt would otherwise wait for), while a fresh one is asked for in the background; a refresh
 * that fails keeps the older answer and is tried again on the next call.
 */
export class MachineInfoCache implements MachineInfoReader {
  private readonly entries = new Map<string, MachineEntry>();

  /** `native`: the commands of the computer whose facts these are (this one's by default). */
  constructor(
    private readonly now: () => number = Date.now,
    private readonly native: NativeInvoker = localNative,
  ) {}

  async get(workspace?: string): Promise<MachineInfo> {
    if (web()) {
      return {
        os: navigator.platform || 'web',
        arch: 'browser',
        defaultShell: 'unavailable',
        cwd: 'web://preview',
        workspace,
        tools: [],
      };
    }
    const key = workspace ?? '';
    let entry = this.entries.get(key);
    if (!entry) {
      entry = this.ask(key, workspace);
    } else if (this.now() - entry.at >= MACHINE_TTL_MS && entry.value && !entry.refreshing) {
      const stale = entry;
      stale.refreshing = true;
      callOn<MachineInfo>(this.native, 'machine_info', { workspace }).then(
        (value) => {
          if (this.entries.get(key) === stale)
            this.entries.set(key, { at: this.now(), answer: Promise.resolve(value), value });
        },
        () => {
          stale.refreshing = false;
        },
      );
    }
    const info = entry.value ?? (await entry.answer);
    return { ...info, tools: [...(info.tools ?? [])] };
  }

  /** Asks the machine and caches the answer; a failed call leaves no entry behind. */
  private ask(key: string, workspace: string | undefined): MachineEntry {
    const entry: MachineEntry = {
      at: this.now(),
      answer: callOn<MachineInfo>(this.native, 'machine_info', { workspace }),
    };
    this.entries.set(key, entry);
    entry.answer.then(
      (value) => {
        entry.value = value;
      },
      () => {
        if (this.entries.get(key) === entry) this.entries.delete(key);
      },
    );
    return entry;
  }
}

/**
 * The facts of whichever computer `port` has active: `here` for this one, and a cache of its own for
 * each controlled computer's link, so one computer's answer is never given for another's.
 */
export function activeMachineFacts(port: ActiveComputerPort, here: MachineInfoCache): MachineInfoReader {
  const there = new WeakMap<NativeInvoker, MachineInfoCache>();
  return {
    get(workspace) {
      const computer = port.current();
      if (computer.kind === 'local') return here.get(workspace);
      let cache = there.get(computer.native);
      if (!cache) {
        cache = new MachineInfoCache(Date.now, computer.native);
        there.set(computer.native, cache);
      }
      return cache.get(workspace);
    },
  };
}

// ---- a computer's files, background tasks and terminals ---------------------------------------

/**
 * The native commands the workbench reaches on a computer: its workspace files, folder probes,
 * background tasks and terminals. Each call goes to the invoker `native` names at that moment.
 */
export interface ComputerBridge {
  /** Any native command, with the cancel of `callOn`. */
  call<T = unknown>(command: string, args?: Record<string, unknown>, options?: { signal?: AbortSignal }): Promise<T>;
  /** Why `path` is no folder that can be opened; none when it is one (or the probe is not offered). */
  dirMissingReason(path: string): Promise<string | null>;
  dirExists(path: string): Promise<boolean>;
  workspaceReadText(root: string, path: string, maxBytes?: number): Promise<unknown>;
  /** Its size in bytes; 0 where it cannot be read. */
  workspaceFileSize(path: string): Promise<number>;
  fileExists(path: string): Promise<boolean>;
  workspaceReadBytes(root: string, path: string): Promise<Uint8Array>;
  workspaceReadMedia(root: string, path: string): Promise<unknown>;
  workspaceWriteText(
    root: string,
    path: string,
    text: string,
    options?: WriteOptions,
  ): Promise<{ path: string; bytes: unknown }>;
  workspaceListDir(root: string, path: string, maxEntries?: number, missingOk?: boolean): Promise<unknown>;
  workspaceFileIndex(root: string): Promise<unknown>;
  readTaskOutput(runId: string, since?: number): Promise<unknown>;
  listShellTasks(): Promise<unknown[]>;
  killShellTask(runId: string): Promise<boolean>;
  ptyAttach(runId: string): Promise<unknown>;
  ptyRead(runId: string, since?: number): Promise<unknown>;
  ptyWrite(runId: string, data: string): Promise<unknown>;
  ptyResize(runId: string, cols: number, rows: number): Promise<unknown>;
  ptyOpenUserShell(args: {
    runId: string;
    sessionId?: string;
    cwd?: string;
    cols?: number;
    rows?: number;
  }): Promise<string>;
}

const TERMINAL = 'the terminal panel';

/** The bridge over the invoker `native` gives at each call. */
export function computerBridge(native: () => NativeInvoker): ComputerBridge {
  const call = <T = unknown>(command: string, args?: Record<string, unknown>, options?: { signal?: AbortSignal }) =>
    callOn<T>(native(), command, args, options);
  const dirMissingReason = async (path: string): Promise<string | null> => {
    if (web()) return null;
    try {
      await call('fs_browse_dirs', { path, maxEntries: 1 });
      return null;
    } catch (error) {
      if (isBrowseUnsupported(error)) return null;
      const message = (error instanceof Error ? error.message : String(error ?? '')).trim();
      return message || 'The probe gave no reason';
    }
  };
  return Object.freeze({
    call,
    dirMissingReason,
    async dirExists(path: string) {
      return (await dirMissingReason(path)) === null;
    },
    async workspaceReadText(root: string, path: string, maxBytes = 200_000) {
      guard('reading workspace files', isPseudoRead(root));
      return call('workspace_read_text', { path: resolveReadPath(root, path), maxBytes });
    },
    async workspaceFileSize(path: string) {
      if (web() || path.startsWith('web-fs:') || path.startsWith('web://')) return 0;
      try {
        return await call<number>('workspace_file_size', { path });
      } catch {
        return 0;
      }
    },
    async fileExists(path: string) {
      if (web() || path.startsWith('web-fs:') || path.startsWith('web://')) return false;
      try {
        await call('workspace_file_size', { path });
        return true;
      } catch {
        return false;
      }
    },
    async workspaceReadBytes(root: string, path: string) {
      if (web() || isPseudoRead(root))
        throw new Error("Reading workspace files isn't available here. Use the desktop app.");
      return toBytes(await call('workspace_read_bytes', { path: resolveReadPath(root, path) }));
    },
    async workspaceReadMedia(root: string, path: string) {
      guard('reading images or PDFs', isPseudoRead(root));
      return call('workspace_read_media', { path: resolveReadPath(root, path) });
    },
    async workspaceWriteText(root: string, path: string, text: string, options: WriteOptions = {}) {
      const bytes = new TextEncoder().encode(text);
      if (web() || isPseudoWrite(root)) {
        offerDownload(bytes, lastSegment(path, 'file.txt'));
        return { path, bytes: bytes.length };
      }
      const target = resolveWritePath(root, path, options.allowOutside, options.roots);
      const written = await call('workspace_write_bytes', { path: target, contents: Array.from(bytes) });
      return { path: target, bytes: written };
    },
    async workspaceListDir(root: string, path: string, maxEntries = 200, missingOk?: boolean) {
      guard('listing workspace folders', isPseudoRead(root));
      const target = path === '.' || path === '' ? root : resolveReadPath(root, path);
      const args: Record<string, unknown> = { path: target, maxEntries };
      if (missingOk) args.missingOk = true;
      return call('workspace_list_dir', args);
    },
    async workspaceFileIndex(root: string) {
      if (web() || isWebFs(root)) throw new Error("Listing workspace files isn't available here. Use the desktop app.");
      return call('workspace_file_index', { root });
    },
    async readTaskOutput(runId: string, since = 0) {
      guard('running background tasks');
      return call('shell_task_output', { runId, since });
    },
    async listShellTasks() {
      return web() ? [] : call<unknown[]>('shell_task_list');
    },
    async killShellTask(runId: string) {
      return web() ? false : call<boolean>('shell_task_kill', { runId });
    },
    async ptyAttach(runId: string) {
      guard(TERMINAL);
      return call('pty_attach', { runId });
    },
    async ptyRead(runId: string, since = 0) {
      guard(TERMINAL);
      return call('pty_read', { runId, since });
    },
    async ptyWrite(runId: string, data: string) {
      guard(TERMINAL);
      return call('pty_write', { runId, data });
    },
    async ptyResize(runId: string, cols: number, rows: number) {
      guard(TERMINAL);
      return call('pty_resize', { runId, cols, rows });
    },
    async ptyOpenUserShell(args: { runId: string; sessionId?: string; cwd?: string; cols?: number; rows?: number }) {
      guard(TERMINAL);
      return call<string>('pty_open_user_shell', args);
    },
  });
}

const bridges = new WeakMap<ActiveComputerPort, ComputerBridge>();

/** The bridge of whichever computer `port` has active at each call; one per port. */
export function bridgeOf(port: ActiveComputerPort): ComputerBridge {
  let bridge = bridges.get(port);
  if (!bridge) {
    bridge = computerBridge(() => port.current().native);
    bridges.set(port, bridge);
  }
  return bridge;
}

/** This computer's own bridge: what the agent that runs here reads, writes and runs. */
export const localBridge: ComputerBridge = computerBridge(() => localNative);

export const {
  dirMissingReason,
  dirExists,
  workspaceReadText,
  workspaceFileSize,
  fileExists,
  workspaceReadBytes,
  workspaceReadMedia,
  workspaceWriteText,
  workspaceListDir,
  workspaceFileIndex,
  readTaskOutput,
  listShellTasks,
  killShellTask,
  ptyAttach,
  ptyRead,
  ptyWrite,
  ptyResize,
  ptyOpenUserShell,
} = localBridge;

// ---- reveal (opening a file: core/device/openHere) ---------------------------------------

/**
 * Shows `path` in this computer's file manager. `files` are those of the computer that holds the
 * path: a controlled computer's file cannot be shown here, and nothing is sent for it.
 */
export async function revealInFinder(files: ComputerFiles, path: string): Promise<void> {
  guard('revealing a file in the file manager');
  if (!files.opensWithLocalApps) throw new Error(t('files:bridge.remoteMode'));
  await callLocalNative('reveal_path', { path });
}
