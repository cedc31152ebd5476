/**
 * The `hooks.json` files: the user's (every session of this user) and each workspace root's
 * (travels with the repository). Reading never throws: an invalid file gives warnings and the valid
 * entries. A rewrite refuses a file it cannot read or parse, and keeps what it does not understand
 * (unknown top-level keys, unknown events, skipped entries) as it stands.
 */
import { callOn, localNative, type NativeInvoker } from '../../core/host/callNative';
import { validateCondition, validateMatcher } from './hookMatch';
import { HOOK_EVENTS, type HookDefinition, type HookEventName, type HookSource } from './hookTypes';

export interface HooksFile {
  content: string;
  mtimeMs: number;
  path: string;
}

export interface HookExecRequest {
  runId: string;
  command: string;
  commandWindows?: string | null;
  payload: string;
  cwd?: string | null;
  timeoutMs: number;
  env: Record<string, string>;
}

export interface HookExecResult {
  exitCode: number;
  stdout: string;
  stderr: string;
  timedOut: boolean;
  durationMs: number;
}

/** The native side of the hook files and command hooks of one computer. */
export interface HooksBridge {
  read(source: HookSource, workspaceRoot?: string): Promise<HooksFile | null>;
  write(source: HookSource, workspaceRoot: string | undefined, content: string): Promise<string>;
  appendLine(path: string, line: string, workspaceRoot?: string): Promise<void>;
  exec(request: HookExecRequest): Promise<HookExecResult>;
  cancel(runId: string): Promise<void>;
}

/** The hook files and command hooks of the computer `native` reaches. */
export function hooksBridgeOn(native: NativeInvoker): HooksBridge {
  return {
    read: (source, workspaceRoot) =>
      callOn<HooksFile | null>(native, 'hooks_read', { source, ...(workspaceRoot ? { workspaceRoot } : {}) }).catch(
        () => null,
      ),
    write: (source, workspaceRoot, content) =>
      callOn<string>(native, 'hooks_write', { source, ...(workspaceRoot ? { workspaceRoot } : {}), content }),
    appendLine: (path, line, workspaceRoot) =>
      callOn<void>(native, 'hooks_append_line', { path, line, ...(workspaceRoot ? { workspaceRoot } : {}) }),
    exec: (request) =>
      callOn<HookExecResult>(native, 'hook_exec', {
        ...request,
        commandWindows: request.commandWindows ?? null,
        cwd: request.cwd ?? null,
      }),
    cancel: (runId) =>
      callOn(native, 'shell_cancel', { runId }).then(
        () => undefined,
        () => undefined,
      ),
  };
}

/** This computer's hook files and command hooks: the ones the hook engine of a turn running here uses. */
export const hooksBridge: HooksBridge = hooksBridgeOn(localNative);

export type HooksByEvent = Partial<Record<HookEventName, HookDefinition[]>>;

export interface ParsedHooksFile {
  hooks: HooksByEvent;
  warnings: string[];
}

const ACTIONS = new Set(['notify', 'append_log', 'deny', 'ask', 'inject_context']);
const EVENTS = new Set<string>(HOOK_EVENTS);

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function nonBlank(value: unknown): string | undefined {
  return typeof value === 'string' && value.trim() ? value : undefined;
}

/** One entry as read, or the reason it was skipped. */
function readEntry(event: HookEventName, raw: unknown, index: number): HookDefinition | string {
  const label = `${event}[${index}]`;
  if (!isPlainObject(raw)) return `${label} is not an object; skipped`;
  const type = raw.type === undefined || raw.type === null ? 'command' : raw.type;
  if (type !== 'command' && type !== 'builtin' && type !== 'prompt')
    return `${label} has unsupported type=${String(type)} (command/builtin/prompt); skipped`;
  const hook: HookDefinition = {
    id: nonBlank(raw.id) ?? `${event.toLowerCase()}-${index + 1}`,
    enabled: typeof raw.enabled === 'boolean' ? raw.enabled : true,
    type,
  };
  const name = nonBlank(raw.name);
  if (name) hook.name = name;
  for (const [key, field] of [
    ['matcher', 'matcher'],
    ['if', 'if'],
    ['command', 'command'],
    ['command_windows', 'commandWindows'],
    ['prompt', 'prompt'],
    ['model', 'model'],
    ['status_message', 'statusMessage'],
  ] as const) {
    const value = nonBlank(raw[key]);
    if (value) hook[field] = value;
  }
  if (typeof raw.action === 'string' && ACTIONS.has(raw.action)) hook.action = raw.action as HookDefinition['action'];
  if (isPlainObject(raw.params)) hook.params = raw.params;
  if (typeof raw.timeout === 'number' && Number.isFinite(raw.timeout) && raw.timeout > 0) hook.timeout = raw.timeout;
  if (raw.fail_closed === true) hook.failClosed = true;
  if (raw.loop_limit === null) hook.loopLimit = null;
  else if (typeof raw.loop_limit === 'number' && Number.isFinite(raw.loop_limit)) hook.loopLimit = raw.loop_limit;
  if (raw.async === true) hook.async = true;
  if (raw.once === true) hook.once = true;
  if (type === 'command' && !hook.command && !hook.commandWindows)
    return `${label} is a command hook but has neither command nor command_windows; skipped`;
  if (type === 'builtin' && !hook.action)
    return `${label} is a builtin hook but its action is missing or unrecognized; skipped`;
  if (type === 'prompt' && !hook.prompt)
    return `${label} is a prompt hook but has no prompt (judgment instruction); skipped`;
  return hook;
}

export function parseHooksFile(text: string): ParsedHooksFile {
  const warnings: string[] = [];
  let root: unknown;
  try {
    root = JSON.parse(text);
  } catch (error) {
    return { hooks: {}, warnings: [`hooks.json is not valid JSON: ${(error as Error).message}`] };
  }
  if (!isPlainObject(root)) return { hooks: {}, warnings: ['The top level of hooks.json must be an object'] };
  if (root.hooks === undefined || root.hooks === null) return { hooks: {}, warnings };
  if (!isPlainObject(root.hooks))
    return { hooks: {}, warnings: ['`hooks` must be an object mapping event name → array'] };
  const hooks: HooksByEvent = {};
  for (const [event, list] of Object.entries(root.hooks)) {
    if (!EVENTS.has(event)) {
      warnings.push(`Unknown event ${event}; the whole group was skipped (see the docs for supported events)`);
      continue;
    }
    if (!Array.isArray(list)) {
      warnings.push(`The value of ${event} must be an array; skipped`);
      continue;
    }
    const kept: HookDefinition[] = [];
    const firstWithId = new Map<string, number>();
    list.forEach((raw, index) => {
      const entry = readEntry(event as HookEventName, raw, index);
      if (typeof entry === 'string') {
        warnings.push(entry);
        return;
      }
      const label = `${event}[${index}]`;
      const first = firstWithId.get(entry.id);
      if (first === undefined) firstWithId.set(entry.id, index);
      else
        warnings.push(
          `${label} has the same id "${entry.id}" as ${event}[${first}]; both run, but give each hook an id of its own so that edits can tell them apart`,
        );
      const matcherProblem = validateMatcher(entry.matcher);
      if (matcherProblem)
        warnings.push(
          `The matcher of ${label} is not a valid regular expression (${matcherProblem}); this hook will never match`,
        );
      if (entry.if && validateCondition(entry.if))
        warnings.push(
          `The if condition of ${label} can't be parsed (${validateCondition(entry.if)}); the condition will be ignored (fail-open)`,
        );
      kept.push(entry);
    });
    if (kept.length) hooks[event as HookEventName] = kept;
  }
  return { hooks, warnings };
}

/** One hook as written on disk, keys in their fixed order. */
export function hookToDisk(hook: HookDefinition): Record<string, unknown> {
  const out: Record<string, unknown> = { id: hook.id };
  if (hook.name !== undefined) out.name = hook.name;
  if (hook.enabled === false) out.enabled = false;
  out.type = hook.type;
  if (hook.matcher !== undefined) out.matcher = hook.matcher;
  if (hook.if !== undefined) out.if = hook.if;
  if (hook.command !== undefined) out.command = hook.command;
  if (hook.commandWindows !== undefined) out.command_windows = hook.commandWindows;
  if (hook.action !== undefined) out.action = hook.action;
  if (hook.params !== undefined) out.params = hook.params;
  if (hook.prompt !== undefined) out.prompt = hook.prompt;
  if (hook.model !== undefined) out.model = hook.model;
  if (hook.timeout !== undefined) out.timeout = hook.timeout;
  if (hook.failClosed === true) out.fail_closed = true;
  if (hook.loopLimit !== undefined) out.loop_limit = hook.loopLimit;
  if (hook.async === true) out.async = true;
  if (hook.once === true) out.once = true;
  if (hook.statusMessage !== undefined) out.status_message = hook.statusMessage;
  return out;
}

export function serializeHooksFile(hooks: HooksByEvent): string {
  const out: Record<string, unknown[]> = {};
  for (const [event, list] of Object.entries(hooks)) {
    if (list?.length) out[event] = list.map(hookToDisk);
  }
  return `${JSON.stringify({ version: 1, hooks: out }, null, 2)}\n`;
}

// --- Reading with a short cache, and the merged view of a workspace. ---------------------------

export interface ReadHooksFile extends ParsedHooksFile {
  path: string;
  content: string;
}

const CACHE_MS = 2000;
type FileCache = Map<string, { at: number; file: ReadHooksFile | null }>;
// One cache per computer: this computer's user file is not a controlled computer's. Every page
// load clears them, so a computer left long ago is not kept.
const caches = new Map<NativeInvoker, FileCache>();

export function clearHooksFileCache(): void {
  caches.clear();
}

function cacheOf(native: NativeInvoker): FileCache {
  let cache = caches.get(native);
  if (!cache) {
    cache = new Map();
    caches.set(native, cache);
  }
  return cache;
}

/** A hooks file of the computer `native` reaches, read again after a short while. */
export async function readHooksFile(
  native: NativeInvoker,
  source: HookSource,
  workspaceRoot?: string,
): Promise<ReadHooksFile | null> {
  if (source === 'project' && !workspaceRoot) return null;
  const cache = cacheOf(native);
  const key = source === 'user' ? 'user' : `project:${workspaceRoot}`;
  const cached = cache.get(key);
  if (cached && Date.now() - cached.at < CACHE_MS) return cached.file;
  const raw = await hooksBridgeOn(native).read(source, source === 'project' ? workspaceRoot : undefined);
  const file = raw ? { ...parseHooksFile(raw.content), path: raw.path, content: raw.content } : null;
  cache.set(key, { at: Date.now(), file });
  return file;
}

export interface MergedHooks {
  byEvent: HooksByEvent;
  warnings: { source: HookSource; path: string; messages: string[] }[];
  projectRaw?: { path: string; content: string };
  projectRaws: { root: string; path: string; content: string }[];
}

function rootList(roots: string | string[] | undefined | null): string[] {
  const list = Array.isArray(roots) ? roots : roots ? [roots] : [];
  return list.filter((r) => typeof r === 'string' && r.length > 0);
}

/** The hooks of the computer `native` reaches: its user file and the files of `roots` there. */
export async function loadMergedHooks(native: NativeInvoker, roots?: string | string[] | null): Promise<MergedHooks> {
  const list = rootList(roots);
  const [user, ...projects] = await Promise.all([
    readHooksFile(native, 'user'),
    ...list.map((root) => readHooksFile(native, 'project', root)),
  ]);
  const merged: MergedHooks = { byEvent: {}, warnings: [], projectRaws: [] };
  const add = (file: ReadHooksFile, source: HookSource, root?: string) => {
    for (const event of HOOK_EVENTS) {
      for (const hook of file.hooks[event] ?? []) {
        const placed: HookDefinition = { ...hook, source, sourcePath: file.path };
        if (root) placed.workspaceRoot = root;
        (merged.byEvent[event] ??= []).push(placed);
      }
    }
    if (file.warnings.length) merged.warnings.push({ source, path: file.path, messages: file.warnings });
  };
  projects.forEach((file, i) => {
    if (!file) return;
    const root = list[i]!;
    add(file, 'project', root);
    merged.projectRaws.push({ root, path: file.path, content: file.content });
    if (i === 0) merged.projectRaw = { path: file.path, content: file.content };
  });
  if (user) add(user, 'user');
  return merged;
}

/** This computer's enabled hooks of `event`: the ones its hook engine runs. */
export async function enabledHooksFor(
  event: HookEventName,
  roots?: string | string[] | null,
): Promise<HookDefinition[]> {
  const merged = await loadMergedHooks(localNative, roots);
  return (merged.byEvent[event] ?? []).filter((h) => h.enabled !== false);
}

// --- Rewriting. ----------------------------------------------------------------------------------

export interface HooksFileWrite {
  path: string;
  /** The hooks of the file before and after, by event. */
  before: HooksByEvent;
  after: HooksByEvent;
}

type Mutator = (hooks: HooksByEvent) => HooksByEvent;

/**
 * Rewrites the file entry by entry. Entries the mutator returns unchanged keep their text, and
 * what the parser could not use stays verbatim, so a rewrite loses nothing it does not understand.
 * A file that exists but cannot be read or is not JSON is refused (nothing is written).
 */
export async function updateHooksFileWith(
  native: NativeInvoker,
  source: HookSource,
  workspaceRoot: string | undefined,
  mutator: Mutator,
): Promise<HooksFileWrite> {
  if (source === 'project' && !workspaceRoot) throw new Error('project-level hooks require workspaceRoot');
  const root = source === 'project' ? workspaceRoot : undefined;
  const raw = await callOn<HooksFile | null>(native, 'hooks_read', {
    source,
    ...(root ? { workspaceRoot: root } : {}),
  });
  let doc: Record<string, unknown> = {};
  if (raw) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(raw.content);
    } catch (error) {
      throw new Error(
        `${raw.path} is not valid JSON (${(error as Error).message}); fix or remove it before editing hooks here`,
      );
    }
    if (!isPlainObject(parsed) || (parsed.hooks !== undefined && parsed.hooks !== null && !isPlainObject(parsed.hooks)))
      throw new Error(`${raw.path} does not have the hooks.json shape; fix or remove it before editing hooks here`);
    doc = parsed;
  }
  const before = raw ? parseHooksFile(raw.content).hooks : {};
  const after = mutator(structuredClone(before));
  const rawHooks = isPlainObject(doc.hooks) ? doc.hooks : {};
  const outHooks: Record<string, unknown> = {};
  // Events in file order; unknown ones and skipped entries as they stand.
  const events = [...Object.keys(rawHooks), ...HOOK_EVENTS.filter((e) => !(e in rawHooks) && after[e]?.length)];
  for (const event of events) {
    if (!EVENTS.has(event)) {
      outHooks[event] = rawHooks[event];
      continue;
    }
    const rawList = Array.isArray(rawHooks[event]) ? (rawHooks[event] as unknown[]) : [];
    if (!Array.isArray(rawHooks[event]) && rawHooks[event] !== undefined && !after[event as HookEventName]?.length) {
      outHooks[event] = rawHooks[event];
      continue;
    }
    const wanted = after[event as HookEventName] ?? [];
    const entries = rawList.map((rawEntry, index) => readEntry(event as HookEventName, rawEntry, index));
    const matched = matchEntries(entries, wanted);
    const list: unknown[] = [];
    entries.forEach((entry, index) => {
      if (typeof entry === 'string') {
        list.push(rawList[index]);
        return;
      }
      const next = matched.get(index);
      // No counterpart: the mutator removed this entry.
      if (next === undefined) return;
      list.push(sameHook(entry, wanted[next]!) ? rawList[index] : hookToDisk(wanted[next]!));
    });
    const placed = new Set(matched.values());
    wanted.forEach((hook, index) => {
      if (!placed.has(index)) list.push(hookToDisk(hook));
    });
    if (list.length) outHooks[event] = list;
  }
  // A new file is the serializer's text; an existing one keeps what this build does not read.
  const text = raw
    ? `${JSON.stringify({ ...doc, version: 1, hooks: outHooks }, null, 2)}\n`
    : serializeHooksFile(after);
  const path = await hooksBridgeOn(native).write(source, root, text);

  clearHooksFileCache();
  return { path, before, after };
}

/**
 * Pairs the entries on disk with the mutator's list: raw index → wanted index. Ids need not be
 * unique in a hand-written file, so an id alone does not identify an entry: an unchanged entry
 * pairs with its equal first, and the rest pair by id in file order.
 */
function matchEntries(entries: (HookDefinition | string)[], wanted: HookDefinition[]): Map<number, number> {
  const matched = new Map<number, number>();
  const taken = new Set<number>();
  const pair = (accept: (entry: HookDefinition, hook: HookDefinition) => boolean) =>
    entries.forEach((entry, index) => {
      if (typeof entry === 'string' || matched.has(index)) return;
      const next = wanted.findIndex((hook, at) => !taken.has(at) && hook.id === entry.id && accept(entry, hook));
      if (next < 0) return;
      matched.set(index, next);
      taken.add(next);
    });
  pair(sameHook);
  pair(() => true);
  return matched;
}

function sameHook(a: HookDefinition, b: HookDefinition): boolean {
  return JSON.stringify(hookToDisk(a)) === JSON.stringify(hookToDisk(b));
}
