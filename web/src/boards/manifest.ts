/**
 * board.json: its fields, defaults and limits, and the validation that turns any text into a
 * manifest plus a list of problems. Validation never throws: invalid entries are dropped and
 * out-of-range values adjusted, so a board with faulty entries still shows what is sound.
 */
import { isClockText, MIN_INTERVAL_MS, parseClockText, type ClockSchedule } from '../agent/scheduler/schedule';
import { BOARD_FORMATS, isValidValuePath, parseBoardDuration, unknownTemplateFormats } from './values';

export type BoardCommand = { argv: string[] } | { line: string };
export type SourceRefresh = 'background' | 'visible' | 'open' | 'manual';
export type AlertOn = 'worse' | 'bad' | 'change';

export interface BoardSource {
  id: string;
  command?: BoardCommand;
  file?: string;
  builtin?: 'git' | 'changes' | 'sessions';
  refresh: SourceRefresh;
  everyMs: number;
  timeoutMs: number;
  alert?: { on: AlertOn; cooldownMs: number };
  empty?: string;
}

export type ParamType = 'text' | 'number' | 'select' | 'toggle' | 'secret' | 'path';

export interface BoardParam {
  id: string;
  label: string;
  type: ParamType;
  required: boolean;
  options?: string[];
  optionsFrom?: { data: string; path: string };
  default?: string | number | boolean;
  placeholder?: string;
}

export type ActionKind = 'task' | 'service' | 'open' | 'prompt';
export type NotifyWhen = 'failure' | 'always' | 'never';

export interface ActionSchedule {
  at: string;
  params: Record<string, string>;
  catchUp: boolean;
  notify: NotifyWhen;
}

export interface BoardAction {
  id: string;
  title: string;
  kind: ActionKind;
  icon?: string;
  params: BoardParam[];
  command?: BoardCommand;
  cwd?: string;
  url?: string;
  prompt?: string;
  session?: 'new' | 'current' | 'background';
  confirm: 'auto' | 'always' | 'never';
  danger: boolean;
  timeoutMs: number;
  concurrency: 'single' | 'queue' | 'parallel';
  afterRefresh?: string[];
  notify: NotifyWhen;
  shortcut?: string;
  schedule?: ActionSchedule;
}

export type TileView = 'facts' | 'status' | 'list' | 'table' | 'chart' | 'gauge' | 'log' | 'markdown' | 'html';
export const TILE_VIEWS: readonly TileView[] = [
  'facts',
  'status',
  'list',
  'table',
  'chart',
  'gauge',
  'log',
  'markdown',
  'html',
];

export interface BoardTile {
  id: string;
  view: TileView;
  data: string[];
  span: 1 | 2;
  title?: string;
  subtitle?: string;
  path?: string;
  src?: string;
  rowAction?: { action: string; params: Record<string, string>; label?: string };
  thresholds?: { warn?: number; bad?: number; lowerIsWorse: boolean };
  empty?: string;
}

export type HeaderClick = { peek: string } | { tile: string } | { action: string } | { url: string };

export interface HeaderActionItem {
  kind: 'action';
  key: string;
  action: string;
  show: 'always' | 'attention';
  priority: number;
  label?: string;
}

export interface HeaderStatItem {
  kind: 'stat';
  key: string;
  data: string;
  path?: string;
  text: string;
  icon?: string;
  tone?: string;
  warn?: number;
  bad?: number;
  lowerIsWorse: boolean;
  spark?: string;
  show: 'always' | 'attention';
  priority: number;
  click?: HeaderClick;
  label?: string;
}

export type BoardHeaderItem = HeaderActionItem | HeaderStatItem;

export interface BoardGlance {
  show: 'always' | 'attention' | 'never';
  facts?: string;
  actions: string[];
}

export interface BoardManifest {
  title: string;
  icon?: string;
  description?: string;
  data: Record<string, BoardSource>;
  actions: BoardAction[];
  tiles: BoardTile[];
  header: BoardHeaderItem[];
  glance: BoardGlance;
}

export interface BoardProblem {
  level: 'error' | 'warn';
  where: string;
  message: string;
}

export interface ManifestResult {
  manifest: BoardManifest;
  problems: BoardProblem[];
  fatal?: string;
}

export const BOARD_LIMITS = {
  sources: 20,
  actions: 30,
  tiles: 30,
  header: 12,
  params: 8,
  minEveryMs: 10_000,
  defaultSourceTimeoutMs: 20_000,
  minSourceTimeoutMs: 1_000,
  maxSourceTimeoutMs: 60_000,
  defaultActionTimeoutMs: 600_000,
  minActionTimeoutMs: 1_000,
  maxActionTimeoutMs: 86_400_000,
  defaultCooldownMs: 1_800_000,
  minCooldownMs: 60_000,
  builtinEveryMs: 30_000,
} as const;

export const ID_PATTERN = /^[A-Za-z0-9][A-Za-z0-9_-]{0,47}$/;
export const PARAM_ID_PATTERN = /^[A-Za-z_][A-Za-z0-9_-]{0,31}$/;
const PLACEHOLDER_RE = /\{([A-Za-z_][A-Za-z0-9_-]*)\}/g;
const WHOLE_PLACEHOLDER_RE = /^\{([A-Za-z_][A-Za-z0-9_-]*)\}$/;
const BUILTINS = ['git', 'changes', 'sessions'] as const;
const TOP_LEVEL = new Set([
  'version',
  'title',
  'icon',
  'description',
  'data',
  'actions',
  'tiles',
  'header',
  'glance',
  '$schema',
]);

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const trimmed = (value: unknown): string | undefined =>
  typeof value === 'string' && value.trim() ? value.trim() : undefined;
const isHttpUrl = (value: string) => /^https?:\/\/\S+$/i.test(value);

/** The environment variable name of a parameter: upper-cased, non-alphanumerics as "_". */
export function paramEnvName(id: string): string {
  return `QV_PARAM_${id.toUpperCase().replace(/[^A-Z0-9]/g, '_')}`;
}

/** A path relative to the workspace folder: no drive, no leading slash, no ".." segment. */
export function checkRelativePath(raw: string): { path: string } | { error: string } {
  const path = raw.trim().replace(/\\/g, '/');
  if (!path) return { error: 'must be a non-empty path' };
  if (path.startsWith('/') || /^[A-Za-z]:/.test(path))
    return { error: 'must be a path relative to the workspace folder' };
  if (path.split('/').includes('..')) return { error: 'must not contain ".."' };
  return { path };
}

function emptyManifest(boardId: string): BoardManifest {
  return { title: boardId, data: {}, actions: [], tiles: [], header: [], glance: { show: 'never', actions: [] } };
}

/** Parses a `run` value into a command, or an error text. */
function parseCommand(value: unknown): { command: BoardCommand } | { error: string } {
  if (typeof value === 'string') {
    const line = value.trim();
    return line ? { command: { line } } : { error: 'must be a non-empty array of strings (argv) or a string' };
  }
  if (Array.isArray(value) && value.length > 0 && value.every((item) => typeof item === 'string')) {
    const argv = value as string[];
    if (!argv[0]!.trim()) return { error: 'the program (first element) is empty' };
    return { command: { argv } };
  }
  return { error: 'must be a non-empty array of strings (argv) or a string' };
}

/** Placeholder problems of a command against the declared parameter ids. */
export function checkPlaceholders(command: BoardCommand, paramIds: readonly string[]): string[] {
  const problems: string[] = [];
  const fixed = (name: string) => name === 'board' || name === 'root';
  if ('line' in command) {
    for (const match of command.line.matchAll(PLACEHOLDER_RE)) {
      const name = match[1]!;
      if (!fixed(name))
        problems.push(
          `{${name}} cannot be used in a string command; write "run" as an argv array so each parameter is one argument`,
        );
    }
    return problems;
  }
  for (const element of command.argv) {
    const whole = WHOLE_PLACEHOLDER_RE.exec(element);
    if (whole) {
      const name = whole[1]!;
      if (!fixed(name) && !paramIds.includes(name)) problems.push(`{${name}} is not a declared parameter`);
      continue;
    }
    for (const match of element.matchAll(PLACEHOLDER_RE)) {
      const name = match[1]!;
      if (fixed(name)) continue;
      problems.push(
        paramIds.includes(name)
          ? `parameter {${name}} must be a whole argument, not part of "${element}"`
          : `{${name}} is not a declared parameter`,
      );
    }
  }
  return problems;
}

export type ParsedSchedule = { kind: 'every'; ms: number } | { kind: 'clock'; clock: ClockSchedule };

/** "every <duration>" (at least a minute) or a clock form; a failure is a text. */
export function parseActionSchedule(at: string): ParsedSchedule | string {
  const text = at.trim();
  const every = /^every\s*(.*)$/i.exec(text);
  if (every) {
    const ms = parseBoardDuration(every[1]!);
    if (ms === undefined) return `Unrecognized interval in "${text}"; use e.g. "every 6h".`;
    if (ms < MIN_INTERVAL_MS) return `A scheduled action runs at most once a minute (got "${text}").`;
    return { kind: 'every', ms };
  }
  if (!isClockText(text)) return `Unrecognized interval in "${text}"; use e.g. "every 6h".`;
  try {
    return { kind: 'clock', clock: parseClockText(text) };
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
}

class Problems {
  readonly list: BoardProblem[] = [];
  error(where: string, message: string) {
    this.list.push({ level: 'error', where, message });
  }
  warn(where: string, message: string) {
    this.list.push({ level: 'warn', where, message });
  }
}

function validateSource(id: string, raw: unknown, out: Problems): BoardSource | undefined {
  const where = `data.${id}`;
  if (!ID_PATTERN.test(id)) {
    out.error(where, 'source id must be letters, digits, "_" or "-" (max 48)');
    return undefined;
  }
  if (!isObject(raw)) {
    out.error(where, 'must be an object with "run", "file" or "builtin"');
    return undefined;
  }
  const kinds = (['run', 'file', 'builtin'] as const).filter((key) => raw[key] !== undefined);
  if (kinds.length !== 1) {
    out.error(where, `needs exactly one of "run", "file", "builtin" (got ${kinds.length ? kinds.join(', ') : 'none'})`);
    return undefined;
  }
  const source: BoardSource = { id, refresh: 'open', everyMs: 0, timeoutMs: BOARD_LIMITS.defaultSourceTimeoutMs };
  const kind = kinds[0]!;
  if (kind === 'run') {
    const parsed = parseCommand(raw.run);
    if ('error' in parsed) {
      out.error(`${where}.run`, parsed.error);
      return undefined;
    }
    const placeholders = checkPlaceholders(parsed.command, []);
    if (placeholders.length) {
      out.error(`${where}.run`, `${placeholders[0]} (data sources take no parameters)`);
      return undefined;
    }
    source.command = parsed.command;
    const refreshRaw = raw.refresh ?? (raw.every !== undefined ? 'visible' : 'open');
    if (!['background', 'visible', 'open', 'manual'].includes(refreshRaw as string)) {
      out.error(`${where}.refresh`, 'must be one of background / visible / open / manual');
      return undefined;
    }
    source.refresh = refreshRaw as SourceRefresh;
    if (source.refresh === 'background' || source.refresh === 'visible') {
      const every = parseBoardDuration(raw.every);
      if (every === undefined) {
        out.error(`${where}.every`, `"${source.refresh}" needs "every", e.g. "60s" or "5m"`);
        return undefined;
      }
      if (every < BOARD_LIMITS.minEveryMs)
        out.warn(`${where}.every`, `raised to the minimum of 10s (was ${String(raw.every)})`);
      source.everyMs = Math.max(every, BOARD_LIMITS.minEveryMs);
    } else if (raw.every !== undefined) {
      out.warn(`${where}.every`, `ignored: "${source.refresh}" sources do not refresh on an interval`);
    }
    if (raw.timeout !== undefined) {
      const timeout = parseBoardDuration(raw.timeout);
      if (timeout === undefined) out.warn(`${where}.timeout`, 'unrecognized duration; using 20s');
      else {
        if (timeout > BOARD_LIMITS.maxSourceTimeoutMs) out.warn(`${where}.timeout`, 'lowered to the maximum of 60s');
        source.timeoutMs = Math.min(
          BOARD_LIMITS.maxSourceTimeoutMs,
          Math.max(BOARD_LIMITS.minSourceTimeoutMs, timeout),
        );
      }
    }
  } else {
    if (kind === 'file') {
      const checked =
        typeof raw.file === 'string' ? checkRelativePath(raw.file) : { error: 'must be a non-empty path' };
      if ('error' in checked) {
        out.error(`${where}.file`, checked.error);
        return undefined;
      }
      source.file = checked.path;
      source.refresh = 'background';
      source.everyMs = 0;
    } else {
      if (!BUILTINS.includes(raw.builtin as (typeof BUILTINS)[number])) {
        out.error(`${where}.builtin`, `unknown builtin "${String(raw.builtin)}"; available: git, changes, sessions`);
        return undefined;
      }
      source.builtin = raw.builtin as BoardSource['builtin'];
      source.refresh = 'visible';
      source.everyMs = BOARD_LIMITS.builtinEveryMs;
    }
    if (raw.refresh !== undefined || raw.every !== undefined)
      out.warn(where, '"refresh" and "every" are ignored for file and builtin sources');
  }
  if (raw.alert !== undefined) {
    const alert = raw.alert;
    if (!isObject(alert) || !['worse', 'bad', 'change'].includes(alert.on as string)) {
      out.warn(`${where}.alert`, 'ignored: "on" must be worse / bad / change');
    } else if (source.refresh !== 'background') {
      out.warn(
        `${where}.alert`,
        'ignored: alerts only fire for refresh "background" (nobody may be looking otherwise)',
      );
    } else {
      let cooldownMs: number = BOARD_LIMITS.defaultCooldownMs;
      if (alert.cooldown !== undefined) {
        const parsed = parseBoardDuration(alert.cooldown);
        if (parsed === undefined) out.warn(`${where}.alert.cooldown`, 'unrecognized duration; using 30m');
        else cooldownMs = Math.max(BOARD_LIMITS.minCooldownMs, parsed);
      }
      source.alert = { on: alert.on as AlertOn, cooldownMs };
    }
  }
  const empty = trimmed(raw.empty);
  if (empty) source.empty = empty;
  return source;
}

function validateParams(raw: unknown, where: string, sourceIds: Set<string>, out: Problems): BoardParam[] {
  if (raw === undefined) return [];
  if (!Array.isArray(raw)) {
    out.error(`${where}.params`, 'must be an array');
    return [];
  }
  if (raw.length > BOARD_LIMITS.params) out.warn(`${where}.params`, 'only the first 8 parameters are used');
  const params: BoardParam[] = [];
  raw.slice(0, BOARD_LIMITS.params).forEach((item, index) => {
    const at = `${where}.params[${index}]`;
    if (!isObject(item)) return out.error(at, 'must be an object');
    const id = typeof item.id === 'string' ? item.id.trim() : '';
    if (!PARAM_ID_PATTERN.test(id) || id === 'board' || id === 'root')
      return out.error(at, 'must be a short identifier (not "board" or "root")');
    if (params.some((p) => p.id === id)) return out.error(at, `duplicate parameter "${id}"`);
    const type = (item.type ?? 'text') as ParamType;
    if (!['text', 'number', 'select', 'toggle', 'secret', 'path'].includes(type))
      return out.error(`${at}.type`, 'must be one of text / number / select / toggle / secret / path');
    const param: BoardParam = { id, label: trimmed(item.label) ?? id, type, required: item.required !== false };
    if (type === 'select') {
      const options = item.options;
      const selectHelp = 'select needs "options": a list of strings, or {"data": <source>, "path": "items[].name"}';
      if (Array.isArray(options)) {
        const list = options.filter((o) => typeof o === 'string' || typeof o === 'number').map(String);
        if (!list.length || list.length !== options.length) return out.error(`${at}.options`, selectHelp);
        param.options = list;
      } else if (isObject(options)) {
        const data = typeof options.data === 'string' ? options.data : '';
        const path = typeof options.path === 'string' ? options.path : '';
        if (!sourceIds.has(data)) return out.error(`${at}.options.data`, `unknown data source "${data}"`);
        if (!isValidValuePath(path)) return out.error(`${at}.options.path`, 'invalid path');
        param.optionsFrom = { data, path };
      } else return out.error(`${at}.options`, selectHelp);
    }
    if (item.default !== undefined) {
      if (type === 'secret') out.warn(`${at}.default`, 'ignored: secrets never have a default in board.json');
      else if (['string', 'number', 'boolean'].includes(typeof item.default))
        param.default = item.default as string | number | boolean;
    }
    const placeholder = trimmed(item.placeholder);
    if (placeholder) param.placeholder = placeholder;
    params.push(param);
  });
  return params;
}

function validateSchedule(raw: unknown, action: BoardAction, where: string, out: Problems): ActionSchedule | undefined {
  if (action.kind !== 'task') {
    out.warn(`${where}.schedule`, 'ignored: only "task" actions can run on a schedule');
    return undefined;
  }
  if (!isObject(raw) || typeof raw.at !== 'string' || !raw.at.trim()) {
    out.warn(`${where}.schedule`, 'ignored: needs "at", e.g. "daily@04:00" or "every 6h"');
    return undefined;
  }
  const parsed = parseActionSchedule(raw.at);
  if (typeof parsed === 'string') {
    out.warn(`${where}.schedule.at`, `ignored: ${parsed}`);
    return undefined;
  }
  const given = isObject(raw.params) ? raw.params : {};
  const params: Record<string, string> = {};
  for (const param of action.params) {
    if (param.type === 'secret') {
      out.warn(`${where}.schedule`, `ignored: parameter "${param.id}" is a secret and cannot be stored in a schedule`);
      return undefined;
    }
    const value = given[param.id] ?? param.default;
    if (value === undefined || value === null || value === '') {
      if (param.required) {
        out.warn(`${where}.schedule.params`, `ignored: "${param.id}" needs a value for scheduled runs`);
        return undefined;
      }
      continue;
    }
    const text = String(value);
    if (param.options && !param.options.includes(text)) {
      out.warn(`${where}.schedule.params.${param.id}`, `ignored: "${text}" is not one of the options`);
      return undefined;
    }
    params[param.id] = text;
  }
  const notify = ['failure', 'always', 'never'].includes(raw.notify as string) ? (raw.notify as NotifyWhen) : 'failure';
  return { at: raw.at.trim(), params, catchUp: raw.catchUp === true, notify };
}

function validateAction(
  raw: unknown,
  index: number,
  sourceIds: Set<string>,
  taken: Set<string>,
  out: Problems,
): BoardAction | undefined {
  let where = `actions[${index}]`;
  if (!isObject(raw)) {
    out.error(where, 'must be an object');
    return undefined;
  }
  const id = typeof raw.id === 'string' ? raw.id.trim() : '';
  if (!ID_PATTERN.test(id)) {
    out.error(where, 'needs an id (letters, digits, "_" or "-")');
    return undefined;
  }
  where = `actions.${id}`;
  if (taken.has(id)) {
    out.error(where, `duplicate action "${id}"`);
    return undefined;
  }
  const title = trimmed(raw.title);
  if (!title) {
    out.error(`${where}.title`, "needs a button label in the user's language");
    return undefined;
  }
  const kind = (raw.kind ??
    (raw.prompt !== undefined
      ? 'prompt'
      : raw.url !== undefined && raw.run === undefined
        ? 'open'
        : 'task')) as ActionKind;
  if (!['task', 'service', 'open', 'prompt'].includes(kind)) {
    out.error(`${where}.kind`, 'must be task / service / open / prompt');
    return undefined;
  }
  const action: BoardAction = {
    id,
    title,
    kind,
    params: validateParams(raw.params, where, sourceIds, out),
    confirm: 'auto',
    danger: raw.danger === true,
    timeoutMs: kind === 'service' ? 0 : BOARD_LIMITS.defaultActionTimeoutMs,
    concurrency: 'single',
    notify: 'failure',
  };
  const icon = trimmed(raw.icon);
  if (icon) action.icon = icon;
  if (kind === 'task' || kind === 'service') {
    const parsed = parseCommand(raw.run);
    if ('error' in parsed) {
      out.error(`${where}.run`, parsed.error);
      return undefined;
    }
    const ids = action.params.map((p) => p.id);
    const placeholders = checkPlaceholders(parsed.command, ids);
    if (placeholders.length) {
      for (const message of placeholders) out.error(`${where}.run`, message);
      return undefined;
    }
    action.command = parsed.command;
    if ('argv' in parsed.command) {
      const argv = parsed.command.argv;
      for (const param of action.params) {
        if (!argv.includes(`{${param.id}}`))
          out.warn(
            `${where}.params.${param.id}`,
            `not used in "run"; the script can still read it from ${paramEnvName(param.id)}`,
          );
      }
    }
    const cwd = trimmed(raw.cwd);
    if (cwd) action.cwd = cwd;
    if (kind === 'service' && raw.url !== undefined) {
      const url = trimmed(raw.url);
      if (url && isHttpUrl(url)) action.url = url;
      else out.warn(`${where}.url`, 'ignored: must be an http(s) URL');
    }
  } else if (kind === 'open') {
    const url = trimmed(raw.url);
    if (!url) {
      out.error(`${where}.url`, '"open" needs "url": an http(s) link or a workspace file path');
      return undefined;
    }
    if (isHttpUrl(url)) action.url = url;
    else {
      const checked = /^[a-z][a-z0-9+.-]*:/i.test(url) ? { error: '' } : checkRelativePath(url);
      if ('error' in checked) {
        out.error(`${where}.url`, 'must be an http(s) link or a path relative to the workspace folder');
        return undefined;
      }
      action.url = checked.path;
    }
  } else {
    const prompt = trimmed(raw.prompt);
    if (!prompt) {
      out.error(`${where}.prompt`, '"prompt" actions need the text to send to the agent');
      return undefined;
    }
    action.prompt = prompt;
    action.session = 'new';
    if (raw.session !== undefined) {
      if (['new', 'current', 'background'].includes(raw.session as string))
        action.session = raw.session as BoardAction['session'];
      else out.warn(`${where}.session`, 'must be new / current / background; using new');
    }
  }
  if (raw.confirm !== undefined) {
    if (['auto', 'always', 'never'].includes(raw.confirm as string))
      action.confirm = raw.confirm as BoardAction['confirm'];
    else out.warn(`${where}.confirm`, 'must be auto / always / never; using auto');
  }
  if (action.danger && action.confirm === 'never') {
    out.warn(`${where}.confirm`, '"never" is ignored for danger actions');
    action.confirm = 'always';
  }
  if (raw.timeout !== undefined && kind !== 'service') {
    const timeout = parseBoardDuration(raw.timeout);
    if (timeout === undefined) out.warn(`${where}.timeout`, 'unrecognized duration; using 10m');
    else
      action.timeoutMs = Math.min(BOARD_LIMITS.maxActionTimeoutMs, Math.max(BOARD_LIMITS.minActionTimeoutMs, timeout));
  }
  if (raw.concurrency !== undefined) {
    if (['single', 'queue', 'parallel'].includes(raw.concurrency as string))
      action.concurrency = raw.concurrency as BoardAction['concurrency'];
    else out.warn(`${where}.concurrency`, 'must be single / queue / parallel; using single');
  }
  if (isObject(raw.after) && Array.isArray(raw.after.refresh)) {
    const known: string[] = [];
    for (const item of raw.after.refresh) {
      if (typeof item === 'string' && sourceIds.has(item)) known.push(item);
      else out.warn(`${where}.after.refresh`, `unknown data source "${String(item)}"`);
    }
    action.afterRefresh = known;
  }
  if (raw.notify !== undefined) {
    if (['failure', 'always', 'never'].includes(raw.notify as string)) action.notify = raw.notify as NotifyWhen;
    else out.warn(`${where}.notify`, 'must be failure / always / never');
  }
  const shortcut = trimmed(raw.shortcut);
  if (shortcut) action.shortcut = shortcut.toLowerCase();
  if (raw.schedule !== undefined) {
    const schedule = validateSchedule(raw.schedule, action, where, out);
    if (schedule) action.schedule = schedule;
  }
  return action;
}

const finiteNumber = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) ? value : undefined;

function validateTile(
  raw: unknown,
  index: number,
  sourceIds: Set<string>,
  actions: BoardAction[],
  taken: Set<string>,
  out: Problems,
): BoardTile | undefined {
  let where = `tiles[${index}]`;
  if (!isObject(raw)) {
    out.error(where, 'must be an object');
    return undefined;
  }
  const id = raw.id === undefined ? `tile${index + 1}` : typeof raw.id === 'string' ? raw.id.trim() : '';
  if (!ID_PATTERN.test(id)) {
    out.error(where, 'invalid id');
    return undefined;
  }
  where = `tiles.${id}`;
  if (taken.has(id)) {
    out.error(where, `duplicate tile "${id}"`);
    return undefined;
  }
  const view = raw.view as TileView;
  if (!TILE_VIEWS.includes(view)) {
    out.error(`${where}.view`, 'must be one of facts / status / list / table / chart / gauge / log / markdown / html');
    return undefined;
  }
  const data =
    raw.data === undefined ? [] : Array.isArray(raw.data) ? raw.data.map((item) => String(item)) : [String(raw.data)];
  const unknown = data.find((item) => !sourceIds.has(item));
  if (unknown !== undefined) {
    out.error(`${where}.data`, `unknown data source "${unknown}"`);
    return undefined;
  }
  if (view !== 'html' && data.length !== 1) {
    out.error(`${where}.data`, `"${view}" tiles show exactly one data source`);
    return undefined;
  }
  const tile: BoardTile = { id, view, data, span: raw.span === 1 ? 1 : 2 };
  if (view === 'html') {
    if (typeof raw.src !== 'string' || !raw.src.trim()) {
      out.error(`${where}.src`, 'html tiles need "src", e.g. "tiles/map.html"');
      return undefined;
    }
    const checked = checkRelativePath(raw.src);
    if ('error' in checked) {
      out.error(`${where}.src`, checked.error);
      return undefined;
    }
    tile.src = checked.path;
  }
  const title = trimmed(raw.title);
  if (title) tile.title = title;
  const subtitle = trimmed(raw.subtitle);
  if (subtitle) tile.subtitle = subtitle;
  if (typeof raw.path === 'string' && raw.path !== '') {
    if (isValidValuePath(raw.path)) tile.path = raw.path;
    else out.warn(`${where}.path`, 'invalid path; using the whole value');
  }
  if (raw.rowAction !== undefined) {
    const rowAction = raw.rowAction;
    if (!['status', 'list', 'table'].includes(view))
      out.warn(`${where}.rowAction`, 'ignored: only status / list / table tiles have rows');
    else if (!isObject(rowAction) || !actions.some((a) => a.id === rowAction.action))
      out.warn(
        `${where}.rowAction`,
        `ignored: unknown action "${isObject(rowAction) ? String(rowAction.action) : String(rowAction)}"`,
      );
    else {
      const params: Record<string, string> = {};
      if (isObject(rowAction.params))
        for (const [key, value] of Object.entries(rowAction.params))
          params[key] = typeof value === 'string' ? value : JSON.stringify(value);
      tile.rowAction = { action: rowAction.action as string, params };
      const label = trimmed(rowAction.label);
      if (label) tile.rowAction.label = label;
    }
  }
  if (isObject(raw.thresholds)) {
    const th = raw.thresholds;
    tile.thresholds = { lowerIsWorse: th.lowerIsWorse === true };
    const warn = finiteNumber(th.warn);
    const bad = finiteNumber(th.bad);
    if (warn !== undefined) tile.thresholds.warn = warn;
    if (bad !== undefined) tile.thresholds.bad = bad;
  }
  const empty = trimmed(raw.empty);
  if (empty) tile.empty = empty;
  return tile;
}

function validateHeader(
  raw: unknown,
  sourceIds: Set<string>,
  actions: BoardAction[],
  tiles: BoardTile[],
  out: Problems,
): BoardHeaderItem[] {
  if (raw === undefined) return [];
  if (!Array.isArray(raw)) {
    out.warn('header', 'ignored: must be an array');
    return [];
  }
  if (raw.length > BOARD_LIMITS.header) out.warn('header', 'only the first 12 items are used');
  const items: BoardHeaderItem[] = [];
  raw.slice(0, BOARD_LIMITS.header).forEach((item, index) => {
    const where = `header[${index}]`;
    if (!isObject(item)) return out.warn(where, 'ignored: must be an object');
    let show: 'always' | 'attention' = 'always';
    if (item.show !== undefined) {
      if (item.show === 'always' || item.show === 'attention') show = item.show;
      else out.warn(`${where}.show`, 'must be always / attention');
    }
    const priority = finiteNumber(item.priority) ?? 0;
    const label = trimmed(item.label);
    if (item.action !== undefined && item.stat === undefined) {
      const action = String(item.action);
      if (!actions.some((a) => a.id === action))
        return out.warn(`${where}.action`, `ignored: unknown action "${action}"`);
      if (items.some((h) => h.kind === 'action' && h.action === action)) return;
      const entry: HeaderActionItem = { kind: 'action', key: `a:${action}`, action, show, priority };
      if (label) entry.label = label;
      items.push(entry);
      return;
    }
    const data = String(item.stat);
    if (!sourceIds.has(data)) return out.warn(`${where}.stat`, `ignored: unknown data source "${data}"`);
    const text = typeof item.text === 'string' ? item.text : '{value}';
    for (const format of unknownTemplateFormats(text))
      out.warn(`${where}.text`, `unknown format "${format}"; available: ${BOARD_FORMATS.join(', ')}`);
    for (const key of ['path', 'tone', 'spark'] as const) {
      const value = item[key];
      if (typeof value === 'string' && value !== '' && !isValidValuePath(value))
        return out.warn(`${where}.${key}`, 'ignored: invalid path');
    }
    const entry: HeaderStatItem = {
      kind: 'stat',
      key: `s:${index}:${data}`,
      data,
      text,
      lowerIsWorse: item.lowerIsWorse === true,
      show,
      priority,
    };
    if (typeof item.path === 'string' && item.path) entry.path = item.path;
    const icon = trimmed(item.icon);
    if (icon) entry.icon = icon;
    if (typeof item.tone === 'string' && item.tone) entry.tone = item.tone;
    const warn = finiteNumber(item.warn);
    const bad = finiteNumber(item.bad);
    if (warn !== undefined) entry.warn = warn;
    if (bad !== undefined) entry.bad = bad;
    if (typeof item.spark === 'string' && item.spark) entry.spark = item.spark;
    if (item.click !== undefined) {
      const click = item.click;
      if (!isObject(click)) out.warn(`${where}.click`, 'ignored: must be {peek|tile|action|url: ...}');
      else if (click.peek !== undefined || click.tile !== undefined) {
        const key = click.peek !== undefined ? 'peek' : 'tile';
        const tile = String(click[key]);
        if (tiles.some((t) => t.id === tile)) entry.click = key === 'peek' ? { peek: tile } : { tile };
        else out.warn(`${where}.click`, `unknown tile "${tile}"`);
      } else if (click.action !== undefined) {
        const action = String(click.action);
        if (actions.some((a) => a.id === action)) entry.click = { action };
        else out.warn(`${where}.click`, `unknown action "${action}"`);
      } else if (click.url !== undefined) {
        const url = String(click.url);
        if (isHttpUrl(url)) entry.click = { url };
        else out.warn(`${where}.click`, 'url must be http(s)');
      } else out.warn(`${where}.click`, 'ignored: must be {peek|tile|action|url: ...}');
    }
    if (label) entry.label = label;
    items.push(entry);
  });
  return items;
}

function validateGlance(raw: unknown, actions: BoardAction[], tiles: BoardTile[], out: Problems): BoardGlance {
  const glance: BoardGlance = { show: 'never', actions: [] };
  if (raw === undefined) return glance;
  if (!isObject(raw)) {
    out.warn('glance', 'ignored: must be an object');
    return glance;
  }
  if (raw.show !== undefined) {
    if (['always', 'attention', 'never'].includes(raw.show as string)) glance.show = raw.show as BoardGlance['show'];
    else out.warn('glance.show', 'must be always / attention / never');
  }
  if (raw.facts !== undefined) {
    const facts = String(raw.facts);
    if (tiles.some((t) => t.id === facts && t.view === 'facts')) glance.facts = facts;
    else out.warn('glance.facts', `ignored: "${facts}" is not a facts tile`);
  }
  if (Array.isArray(raw.actions)) {
    for (const item of raw.actions) {
      const id = String(item);
      if (actions.some((a) => a.id === id)) glance.actions.push(id);
      else out.warn('glance.actions', `unknown action "${id}"`);
    }
  }
  return glance;
}

/** Validates an already parsed board.json value. */
export function validateBoardManifest(value: unknown, boardId: string): ManifestResult {
  const out = new Problems();
  if (!isObject(value)) {
    const fatal = 'board.json must be a JSON object';
    out.error('board.json', fatal);
    return { manifest: emptyManifest(boardId), problems: out.list, fatal };
  }
  if (value.version !== undefined && value.version !== 1)
    out.warn('version', `unknown version ${JSON.stringify(value.version)}; reading it as 1`);
  for (const key of Object.keys(value)) if (!TOP_LEVEL.has(key)) out.warn(key, 'unknown field, ignored');
  const manifest = emptyManifest(boardId);
  const title = trimmed(value.title);
  if (title) manifest.title = title;
  else out.warn('title', `missing; using "${boardId}"`);
  const icon = trimmed(value.icon);
  if (icon) manifest.icon = icon;
  const description = trimmed(value.description);
  if (description) manifest.description = description;

  if (value.data !== undefined) {
    if (!isObject(value.data)) out.error('data', 'must be an object keyed by source id');
    else {
      const entries = Object.entries(value.data);
      if (entries.length > BOARD_LIMITS.sources) out.warn('data', 'only the first 20 sources are used');
      for (const [id, raw] of entries.slice(0, BOARD_LIMITS.sources)) {
        const source = validateSource(id, raw, out);
        if (source) manifest.data[id] = source;
      }
    }
  }
  // Actions and tiles may refer only to sources that survived validation.
  const sourceIds = new Set(Object.keys(manifest.data));

  if (value.actions !== undefined) {
    if (!Array.isArray(value.actions)) out.error('actions', 'must be an array');
    else {
      if (value.actions.length > BOARD_LIMITS.actions) out.warn('actions', 'only the first 30 actions are used');
      const taken = new Set<string>();
      value.actions.slice(0, BOARD_LIMITS.actions).forEach((raw, index) => {
        const action = validateAction(raw, index, sourceIds, taken, out);
        if (action) {
          taken.add(action.id);
          manifest.actions.push(action);
        }
      });
    }
  }
  if (value.tiles !== undefined) {
    if (!Array.isArray(value.tiles)) out.error('tiles', 'must be an array');
    else {
      if (value.tiles.length > BOARD_LIMITS.tiles) out.warn('tiles', 'only the first 30 tiles are used');
      const taken = new Set<string>();
      value.tiles.slice(0, BOARD_LIMITS.tiles).forEach((raw, index) => {
        const tile = validateTile(raw, index, sourceIds, manifest.actions, taken, out);
        if (tile) {
          taken.add(tile.id);
          manifest.tiles.push(tile);
        }
      });
    }
  }
  if (!manifest.tiles.length && !manifest.actions.length)
    out.warn('tiles', 'the board has no tiles and no actions; nothing will show');

  for (const tile of manifest.tiles) {
    if (!tile.rowAction) continue;
    const action = manifest.actions.find((a) => a.id === tile.rowAction!.action)!;
    for (const param of action.params) {
      if (param.required && tile.rowAction.params[param.id] === undefined && param.default === undefined)
        out.warn(
          `tiles.${tile.id}.rowAction`,
          `"${param.id}" is required by "${action.id}"; the row button will ask for it`,
        );
    }
    for (const text of Object.values(tile.rowAction.params))
      for (const format of unknownTemplateFormats(text))
        out.warn(`tiles.${tile.id}.rowAction`, `unknown format "${format}"`);
  }

  manifest.header = validateHeader(value.header, sourceIds, manifest.actions, manifest.tiles, out);
  manifest.glance = validateGlance(value.glance, manifest.actions, manifest.tiles, out);

  for (const item of manifest.header) {
    if (item.kind !== 'stat') continue;
    const source = manifest.data[item.data]!;
    if (source.refresh === 'visible')
      out.warn(
        'header',
        `"${item.data}" refreshes only while visible, and the header is always visible: it will refresh whenever the app is in front. If that source is slow or rate-limited, make it "background" with a longer interval, or leave it out of the header.`,
      );
    else if (source.refresh === 'open' || source.refresh === 'manual')
      out.warn(
        'header',
        `"${item.data}" refreshes "${source.refresh}", so the header may show a stale value; consider "background".`,
      );
  }
  if (manifest.glance.show !== 'never' && manifest.glance.facts) {
    const tile = manifest.tiles.find((t) => t.id === manifest.glance.facts);
    const first = tile?.data[0];
    const source = first ? manifest.data[first] : undefined;
    if (source && source.refresh !== 'background')
      out.warn(
        'glance',
        `the glance card shows "${first}" before anyone opens the board; make it "background" so the numbers are current.`,
      );
  }
  return { manifest, problems: out.list };
}

/** Parses board.json text; a JSON failure is fatal and gives the empty manifest. */
export function parseBoardManifest(text: string, boardId: string): ManifestResult {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (error) {
    const fatal = `board.json is not valid JSON: ${error instanceof Error ? error.message : String(error)}`;
    return {
      manifest: emptyManifest(boardId),
      problems: [{ level: 'error', where: 'board.json', message: fatal }],
      fatal,
    };
  }
  return validateBoardManifest(value, boardId);
}
