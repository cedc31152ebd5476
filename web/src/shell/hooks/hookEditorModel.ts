/**
 * The hook editor apart from how it looks: the form of one hook, its validation, the definition it
 * saves, where that definition goes in the hooks files, the page's route state and the starter
 * templates. Texts are keys of the "hooks" namespace.
 */
import { validateCondition, validateMatcher } from '../../agent/hooks/hookMatch';
import type { HooksByEvent } from '../../agent/hooks/hookFiles';
import {
  HOOK_EVENTS,
  TOOL_EVENTS,
  type HookAction,
  type HookDefinition,
  type HookEventName,
  type HookSource,
} from '../../agent/hooks/hookTypes';

// --- Route state. --------------------------------------------------------------------------------

export interface HooksSearch {
  tab?: 'rules' | 'logs';
  /** Key of the open hook. */
  hook?: string;
  /** "new" or the key of the hook being edited. */
  edit?: string;
}

export function parseHooksSearch(raw: Record<string, unknown>): HooksSearch {
  const out: HooksSearch = {};
  if (raw.tab === 'logs' || raw.tab === 'rules') out.tab = raw.tab;
  if (typeof raw.hook === 'string' && raw.hook) out.hook = raw.hook;
  if (typeof raw.edit === 'string' && raw.edit) out.edit = raw.edit;
  return out;
}

/** Drops a `hook` or `edit` that names no loaded hook; answers null when nothing changes. */
export function pruneHooksSearch(search: HooksSearch, keys: ReadonlySet<string>): HooksSearch | null {
  const dropHook = search.hook !== undefined && !keys.has(search.hook);
  const dropEdit = search.edit !== undefined && search.edit !== 'new' && !keys.has(search.edit);
  if (!dropHook && !dropEdit) return null;
  const next: HooksSearch = { ...search };
  if (dropHook) delete next.hook;
  if (dropEdit) delete next.edit;
  return next;
}

// --- The form. ----------------------------------------------------------------------------------

export type AppendLogFormat = 'jsonl' | 'text';

export interface HookForm {
  event: HookEventName;
  source: HookSource;
  name: string;
  matcher: string;
  condition: string;
  type: HookDefinition['type'];
  command: string;
  commandWindows: string;
  prompt: string;
  model: string;
  action: HookAction;
  notifyTitle: string;
  notifyBody: string;
  logPath: string;
  logFormat: AppendLogFormat;
  logTemplate: string;
  reason: string;
  text: string;
  timeout: string;
  loopLimit: string;
  async: boolean;
  failClosed: boolean;
}

export function emptyHookForm(): HookForm {
  return {
    event: 'PreToolUse',
    source: 'user',
    name: '',
    matcher: '',
    condition: '',
    type: 'command',
    command: '',
    commandWindows: '',
    prompt: '',
    model: '',
    action: 'notify',
    notifyTitle: '',
    notifyBody: '',
    logPath: '',
    logFormat: 'jsonl',
    logTemplate: '',
    reason: '',
    text: '',
    timeout: '',
    loopLimit: '',
    async: false,
    failClosed: false,
  };
}

const LOOP_EVENTS: ReadonlySet<HookEventName> = new Set(['Stop', 'SubagentStop']);

export function hasLoopLimit(event: HookEventName): boolean {
  return LOOP_EVENTS.has(event);
}

export function hasCondition(event: HookEventName): boolean {
  return TOOL_EVENTS.has(event);
}

/** Seconds a hook of this type waits when no timeout is given. */
export function defaultTimeoutSeconds(type: HookDefinition['type']): number {
  return type === 'prompt' ? 30 : 600;
}

/** Key (under "hooks:editor.matcherHint") of what the matcher of an event is matched against. */
export function matcherHintKey(event: HookEventName): string {
  switch (event) {
    case 'PreToolUse':
    case 'PostToolUse':
    case 'PostToolUseFailure':
      return 'tool';
    case 'PermissionRequest':
      return 'permission';
    case 'SubagentStart':
    case 'SubagentStop':
      return 'subagent';
    case 'SessionStart':
    case 'SessionEnd':
    case 'PreCompact':
    case 'PostCompact':
    case 'StopFailure':
    case 'BackgroundTaskEnd':
    case 'ConfigChange':
      return event;
    default:
      return 'none';
  }
}

const str = (params: Record<string, unknown> | undefined, key: string) =>
  typeof params?.[key] === 'string' ? (params[key] as string) : '';

/** The form of an existing hook (its event and source are those it is filed under). */
export function formFromHook(hook: HookDefinition, event: HookEventName): HookForm {
  const params = hook.params;
  return {
    ...emptyHookForm(),
    event,
    source: hook.source ?? 'user',
    name: hook.name ?? '',
    matcher: hook.matcher ?? '',
    condition: hook.if ?? '',
    type: hook.type,
    command: hook.command ?? '',
    commandWindows: hook.commandWindows ?? '',
    prompt: hook.prompt ?? '',
    model: hook.model ?? '',
    action: hook.action ?? 'notify',
    notifyTitle: str(params, 'title'),
    notifyBody: str(params, 'body'),
    logPath: str(params, 'path'),
    logFormat: params?.format === 'text' ? 'text' : 'jsonl',
    logTemplate: str(params, 'template'),
    reason: str(params, 'reason'),
    text: str(params, 'text'),
    timeout: hook.timeout !== undefined ? String(hook.timeout) : '',
    loopLimit: typeof hook.loopLimit === 'number' ? String(hook.loopLimit) : '',
    async: hook.async === true,
    failClosed: hook.failClosed === true,
  };
}

export interface FormProblem {
  /** Key under "hooks:editor.error". */
  key: string;
  values?: Record<string, string>;
}

const blank = (text: string) => !text.trim();

/** The first problem of the form, in the order the user is told about them; null when it saves. */
export function validateHookForm(form: HookForm, hasWorkspace: boolean): FormProblem | null {
  if (form.type === 'command' && blank(form.command) && blank(form.commandWindows)) return { key: 'commandEmpty' };
  if (form.type === 'prompt' && blank(form.prompt)) return { key: 'promptEmpty' };
  if (form.type === 'builtin' && form.action === 'append_log' && !form.logPath.trim().startsWith('/'))
    return { key: 'logPath' };
  if (form.type === 'builtin' && form.action === 'inject_context' && blank(form.text)) return { key: 'injectText' };
  const matcherProblem = blank(form.matcher) ? undefined : validateMatcher(form.matcher.trim());
  if (matcherProblem) return { key: 'matcher', values: { problem: matcherProblem } };
  if (hasCondition(form.event) && !blank(form.condition)) {
    const problem = validateCondition(form.condition.trim());
    if (problem) return { key: 'condition', values: { problem } };
  }
  if (!blank(form.timeout)) {
    const seconds = Number(form.timeout.trim());
    if (!Number.isFinite(seconds) || seconds <= 0) return { key: 'timeout' };
  }
  if (hasLoopLimit(form.event) && !blank(form.loopLimit)) {
    const limit = Number(form.loopLimit.trim());
    if (!Number.isInteger(limit) || limit < 0) return { key: 'loopLimit' };
  }
  if (form.source === 'project' && !hasWorkspace) return { key: 'noWorkspace' };
  return null;
}

function actionParams(form: HookForm): Record<string, unknown> | undefined {
  switch (form.action) {
    case 'notify': {
      const params: Record<string, unknown> = {};
      if (!blank(form.notifyTitle)) params.title = form.notifyTitle;
      if (!blank(form.notifyBody)) params.body = form.notifyBody;
      return Object.keys(params).length ? params : undefined;
    }
    case 'append_log':
      return form.logFormat === 'text'
        ? { path: form.logPath.trim(), format: 'text', template: form.logTemplate }
        : { path: form.logPath.trim(), format: 'jsonl' };
    case 'deny':
    case 'ask':
      return blank(form.reason) ? undefined : { reason: form.reason };
    case 'inject_context':
      return { text: form.text };
  }
}

/**
 * The definition a valid form saves, under `id`. Of an edited hook it keeps what the form does not
 * show (`enabled`, `once`, `statusMessage`), so an edit loses nothing of a hand-written entry.
 */
export function definitionFromForm(form: HookForm, id: string, previous?: HookDefinition): HookDefinition {
  const hook: HookDefinition = { id, enabled: previous ? previous.enabled !== false : true, type: form.type };
  if (!blank(form.name)) hook.name = form.name.trim();
  if (!blank(form.matcher)) hook.matcher = form.matcher.trim();
  if (hasCondition(form.event) && !blank(form.condition)) hook.if = form.condition.trim();
  if (form.type === 'command') {
    if (!blank(form.command)) hook.command = form.command;
    if (!blank(form.commandWindows)) hook.commandWindows = form.commandWindows;
  } else if (form.type === 'prompt') {
    hook.prompt = form.prompt;
    if (!blank(form.model)) hook.model = form.model.trim();
  } else {
    hook.action = form.action;
    const params = actionParams(form);
    if (params) hook.params = params;
  }
  if (!blank(form.timeout)) hook.timeout = Number(form.timeout.trim());
  if (hasLoopLimit(form.event) && !blank(form.loopLimit)) hook.loopLimit = Number(form.loopLimit.trim());
  else if (hasLoopLimit(form.event) && previous?.loopLimit === null) hook.loopLimit = null;
  if (form.type !== 'builtin') {
    if (form.failClosed) hook.failClosed = true;
    if (form.async) hook.async = true;
  }
  if (previous?.once) hook.once = true;
  if (previous?.statusMessage !== undefined) hook.statusMessage = previous.statusMessage;
  return hook;
}

/** The smallest "<event>-N" from 1 that no hook of the file uses as its id. */
export function nextHookId(event: HookEventName, file: HooksByEvent): string {
  const used = new Set(HOOK_EVENTS.flatMap((e) => file[e] ?? []).map((h) => h.id));
  let n = 1;
  while (used.has(`${event.toLowerCase()}-${n}`)) n++;
  return `${event.toLowerCase()}-${n}`;
}

export interface EditTarget {
  event: HookEventName;
  hook: HookDefinition;
  /** Which of the entries with the hook's id in its event (0 first, the default). */
  ordinal?: number;
}

/**
 * Files the form's hook into one file's hooks: a new hook is appended to its event under a fresh
 * id; an edited one replaces its entry in place, or, when its event changed, leaves the old event
 * (dropped when empty) and is appended to the new one with the same id. Answers the saved id.
 */
export function placeHook(
  file: HooksByEvent,
  form: HookForm,
  editing: EditTarget | null,
): { hooks: HooksByEvent; id: string; ordinal: number } {
  const hooks: HooksByEvent = { ...file };
  const sameId = (event: HookEventName, id: string) => (file[event] ?? []).filter((h) => h.id === id).length;
  if (!editing) {
    const id = nextHookId(form.event, file);
    hooks[form.event] = [...(file[form.event] ?? []), definitionFromForm(form, id)];
    return { hooks, id, ordinal: 0 };
  }
  const id = editing.hook.id;
  const ordinal = editing.ordinal ?? 0;
  const previous = (file[editing.event] ?? []).filter((h) => h.id === id)[ordinal];
  if (!previous) throw new Error(`The hook ${id} is no longer in ${editing.event}; reload and try again`);
  const next = definitionFromForm(form, id, previous);
  if (editing.event === form.event) {
    hooks[form.event] = (file[form.event] ?? []).map((h) => (h === previous ? next : h));
    return { hooks, id, ordinal };
  }
  const rest = (file[editing.event] ?? []).filter((h) => h !== previous);
  if (rest.length) hooks[editing.event] = rest;
  else delete hooks[editing.event];
  hooks[form.event] = [...(file[form.event] ?? []), next];
  return { hooks, id, ordinal: sameId(form.event, id) };
}

// --- Starter templates. -----------------------------------------------------------------------

export interface HookTemplate {
  /** Key under "hooks:templates"; holds `title`, `description` and `name`. */
  key: 'turnEndNotify' | 'formatAfterWrite' | 'confirmShell';
  event: HookEventName;
  /** The definition before its localised name is set. */
  definition: Omit<HookDefinition, 'id' | 'name'>;
  /** Keys of localised parameters, by parameter name. */
  localisedParams?: Record<string, string>;
}

export const HOOK_TEMPLATES: readonly HookTemplate[] = [
  {
    key: 'turnEndNotify',
    event: 'Stop',
    definition: { type: 'builtin', action: 'notify' },
    localisedParams: { body: 'hooks:templates.turnEndNotify.body' },
  },
  {
    key: 'formatAfterWrite',
    event: 'PostToolUse',
    definition: {
      type: 'command',
      matcher: 'write_file|edit',
      command: 'npx prettier --write "$(jq -r .tool_input.path)"',
    },
  },
  {
    key: 'confirmShell',
    event: 'PreToolUse',
    definition: { type: 'builtin', action: 'ask', matcher: 'run_shell' },
    localisedParams: { reason: 'hooks:templates.confirmShell.reason' },
  },
];

/** The editor's form for a template, its texts in the user's language. */
export function formFromTemplate(template: HookTemplate, t: (key: string) => string): HookForm {
  const params: Record<string, unknown> = {};
  for (const [name, key] of Object.entries(template.localisedParams ?? {})) params[name] = t(key);
  const hook: HookDefinition = {
    ...template.definition,
    id: '',
    name: t(`hooks:templates.${template.key}.name`),
    ...(Object.keys(params).length ? { params } : {}),
  };
  return { ...formFromHook(hook, template.event), source: 'user' };
}
