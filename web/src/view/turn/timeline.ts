/**
 * The structure of one assistant turn: segments cut from its content, tool markers paired with
 * their entries, the render plan, and the one-line descriptions of tool calls.
 */
import { parseMessageSegments, type DraftProcess, type ToolCallEntry } from '../../agent/turn';
import { splitThinkBlocks } from '../../model';
import { toolTitle } from '../../agent/inspect/toolTitle';
import { classifySkillPath } from '../../skills/skillFiles';
import { tv } from '../i18n';

export interface ToolMarker {
  id?: string;
  name: string;
  arg?: string;
  count?: number;
}

export type TurnSegment =
  | { type: 'text'; text: string }
  | { type: 'think'; text: string; open: boolean; n: number }
  | { type: 'tool'; tool: ToolMarker }
  | { type: 'event'; id: string };

export interface ParsedTurn {
  segments: TurnSegment[];
  lastTextIndex: number;
  answerStarted: boolean;
  thinkingActive: boolean;
}

export interface GroupMember {
  index: number;
  marker: ToolMarker;
  live: ToolCallEntry | undefined;
}

export type SegmentItem =
  { kind: 'seg'; index: number } | { kind: 'group'; members: GroupMember[] } | { kind: 'wrapUp'; members: number[] };

export function parseTurnSegments(content: string): ParsedTurn {
  const segments: TurnSegment[] = [];
  let n = 0;
  if (content) {
    for (const part of splitThinkBlocks(content)) {
      if (part.think) {
        const text = part.text.trim();
        if (part.open || text) segments.push({ type: 'think', text, open: !!part.open, n });
        n += 1;
        continue;
      }
      for (const piece of parseMessageSegments(part.text)) segments.push(piece);
    }
  }
  let lastTextIndex = -1;
  segments.forEach((s, i) => {
    if (s.type === 'text') lastTextIndex = i;
  });
  const last = segments[segments.length - 1];
  return {
    segments,
    lastTextIndex,
    answerStarted: last?.type === 'text',
    thinkingActive: last?.type === 'think' && last.open,
  };
}

export function matchToolEntries(
  segments: TurnSegment[],
  agentTools: ToolCallEntry[] | undefined,
): (ToolCallEntry | undefined)[] {
  const entries = agentTools ?? [];
  const byId = new Map<string, number>();
  const byName = new Map<string, number[]>();
  entries.forEach((entry, i) => {
    if (!byId.has(entry.id)) byId.set(entry.id, i);
    const list = byName.get(entry.name) ?? [];
    list.push(i);
    byName.set(entry.name, list);
  });
  const used = new Set<number>();
  const cursor = new Map<string, number>();
  return segments.map((segment) => {
    if (segment.type !== 'tool') return undefined;
    const marker = segment.tool;
    if (marker.id !== undefined) {
      const at = byId.get(marker.id);
      if (at !== undefined && !used.has(at)) {
        used.add(at);
        return entries[at];
      }
    }
    const list = byName.get(marker.name) ?? [];
    let c = cursor.get(marker.name) ?? 0;
    while (c < list.length && used.has(list[c]!)) c += 1;
    if (c >= list.length) return undefined;
    const at = list[c]!;
    used.add(at);
    cursor.set(marker.name, c + 1);
    return entries[at];
  });
}

const GROUPABLE = new Set([
  'read_file',
  'list_dir',
  'grep',
  'glob',
  'lsp',
  'memory_search',
  'skill',
  'search_web',
  'web_search',
  'open_url',
  'task_output',
  'process_snapshot',
  'machine_info',
  'quorvik_account',
  'quorvik_usage',
  'scheduler_list',
  'session_read',
  'get_mcp_tools',
]);

const LISTING_ACTIONS: Record<string, string[]> = {
  session_manage: ['search', 'list', 'workspaces', 'tags'],
  workspace_manage: ['list'],
  agent_manage: ['list', 'show'],
  hook_manage: ['list', 'inspect', 'logs'],
  notification_manage: ['status', 'recent'],
  workspace_board: ['list', 'read', 'runs'],
  gateway_manage: ['list'],
  quorvik_api_key: ['list'],
  quorvik_login_sessions: ['list'],
};

function str(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

export function normalizeToolName(name: string, args: Record<string, unknown> | undefined): string {
  const a = args ?? {};
  if (name === 'scheduler') {
    const action = str(a.action);
    if (action === 'create') return 'scheduler_create';
    if (action === 'update') return 'scheduler_update';
    if (action === 'pause' || action === 'resume' || action === 'delete') return 'scheduler_delete';
    return 'scheduler_list';
  }
  if (name === 'lsp' && a.operation === 'install') return 'lsp_install';
  if (name === 'quorvik_account' && a.section === 'checkin') return 'quorvik_checkin';
  return name;
}

export function isListingCall(name: string, args: Record<string, unknown> | undefined): boolean {
  const actions = LISTING_ACTIONS[name];
  const action = str(args?.action);
  return !!actions && action !== undefined && actions.includes(action);
}

export function isGroupableTool(name: string, args: Record<string, unknown> | undefined): boolean {
  return GROUPABLE.has(normalizeToolName(name, args)) || isListingCall(name, args);
}

export function isWrapUpTool(name: string): boolean {
  return name === 'visualize' || name === 'todo_write';
}

export function planSegmentItems(segments: TurnSegment[], paired: (ToolCallEntry | undefined)[]): SegmentItem[] {
  const items: SegmentItem[] = [];
  let run: GroupMember[] = [];
  const flush = () => {
    if (run.length >= 2) items.push({ kind: 'group', members: run });
    else if (run.length === 1) items.push({ kind: 'seg', index: run[0]!.index });
    run = [];
  };
  segments.forEach((segment, index) => {
    if (segment.type === 'tool') {
      const live = paired[index];
      if (isGroupableTool(segment.tool.name, live?.args)) {
        run.push({ index, marker: segment.tool, live });
        return;
      }
    }
    flush();
    items.push({ kind: 'seg', index });
  });
  flush();
  return items;
}

function isWrapUpSegment(segment: TurnSegment | undefined): boolean {
  return segment?.type === 'tool' && isWrapUpTool(segment.tool.name);
}

/** Whether the nearest non-thinking neighbour on either side of i is a wrap-up tool. */
function thinkNextToWrapUp(segments: TurnSegment[], i: number): boolean {
  let before = i - 1;
  while (before >= 0 && segments[before]!.type === 'think') before -= 1;
  let after = i + 1;
  while (after < segments.length && segments[after]!.type === 'think') after += 1;
  return isWrapUpSegment(segments[before]) || isWrapUpSegment(segments[after]);
}

export function wrapUpStart(segments: TurnSegment[]): number {
  let t = segments.length;
  while (t > 0 && segments[t - 1]!.type === 'text') t -= 1;
  let n = segments.length;
  let r = -1;
  for (let i = segments.length - 1; i >= 0; i -= 1) {
    const s = segments[i]!;
    if (s.type === 'text') {
      n = i;
      continue;
    }
    if (isWrapUpSegment(s)) continue;
    if (s.type === 'think' && thinkNextToWrapUp(segments, i)) continue;
    r = i;
    break;
  }
  for (let i = 0; i <= r; i += 1) {
    const s = segments[i]!;
    if (s.type === 'event' || (s.type === 'tool' && !isWrapUpTool(s.tool.name))) return n;
  }
  return t;
}

// ---- descriptions ----

export interface StepDescription {
  verb: string;
  detail: string;
  detailFull?: string;
  titled?: boolean;
}

const PATH_TOOLS = new Set(['read_file', 'write_file', 'edit', 'list_dir', 'open_path', 'export_pdf', 'grep', 'glob']);
export function isPathTool(name: string): boolean {
  return PATH_TOOLS.has(name);
}

export function shortenPath(text: string, keep = 3): string {
  if (text.includes('://') || !/[/\\]/.test(text)) return text;
  const sep = text.includes('/') ? '/' : '\\';
  const parts = text.split(/[/\\]/).filter(Boolean);
  if (parts.length <= keep) return text;
  return `…${sep}${parts.slice(-keep).join(sep)}`;
}

export function splitDirFile(path: string): { dir: string; file: string } | undefined {
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (at < 0 || at === path.length - 1) return undefined;
  return { dir: path.slice(0, at + 1), file: path.slice(at + 1) };
}

const ASSIGNMENT = /^(?:export\s+)?[A-Za-z0-9_]+=(?:"[^"]*"|'[^']*'|[^\s;]*)\s*(?:;\s*|\s+)/;
const CD_PREFIX = /^cd\s+(?:"[^"]*"|'[^']*'|[^\s;&]+)\s*(?:&&|;)\s*/;

export function stripShellPreamble(command: string): string {
  const trimmed = command.trim();
  let rest = trimmed;
  for (let round = 0; round < 8; round += 1) {
    const before = rest;
    rest = rest.replace(ASSIGNMENT, '');
    rest = rest.replace(CD_PREFIX, '');
    if (rest === before) break;
  }
  rest = rest.trim();
  return rest || trimmed;
}

function intentOf(args: Record<string, unknown>): string | undefined {
  const raw = str(args.intent) ?? str(args.description);
  if (raw === undefined) return undefined;
  const text = raw.trim();
  if (!text) return undefined;
  return text.length > 40 ? `${text.slice(0, 40)}…` : text;
}

function hostOf(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./, '');
  } catch {
    return url
      .replace(/^[a-z]+:\/\//i, '')
      .split('/')[0]!
      .replace(/^www\./, '');
  }
}

function listOf(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

/** Tools described by their action argument, with the verb for an action the table lacks. */
const ACTION_DEFAULT_VERB: Record<string, string> = {
  session_manage: 'organizeSessions',
  session_dispatch: 'dispatchSessions',
  workspace_manage: 'manageWorkspaces',
  workspace_board: 'board',
  notification_manage: 'manageNotifications',
  agent_manage: 'manageAgents',
  hook_manage: 'manageHooks',
  scheduler_delete: 'manageScheduledTask',
  quorvik_api_key: 'manageApiKey',
  quorvik_login_sessions: 'manageDevices',
};

/** The action a call without one stands for. */
const DEFAULT_ACTION: Record<string, string> = {
  scheduler_delete: 'delete',
  quorvik_api_key: 'list',
  quorvik_login_sessions: 'list',
};

/** The distinct session ids of a call: `session_id` and `session_ids`. */
function sessionIds(a: Record<string, unknown>): number {
  return new Set([...(str(a.session_id) ? [str(a.session_id)!] : []), ...listOf(a.session_ids)]).size;
}

/** The detail of an action tool's call, by the tool's own arguments. */
function actionDetail(tool: string, action: string | undefined, a: Record<string, unknown>): string {
  switch (tool) {
    case 'session_manage':
      return str(a.query) ?? str(a.title) ?? str(a.name) ?? '';
    case 'session_dispatch': {
      if (action === 'create') return str(a.title) ?? str(a.prompt) ?? '';
      if (action === 'send') return (str(a.prompt) ?? '').replace(/\s+/g, ' ').trim();
      const count = sessionIds(a);
      return count > 1 ? tv('step.detail.conversations', { count }) : '';
    }
    case 'workspace_manage':
      return str(a.name) ?? str(a.path) ?? '';
    case 'workspace_board':
      return [str(a.board), str(a.action_id)].filter(Boolean).join(' · ');
    case 'agent_manage':
      return str(a.name) ?? str(a.agent_id) ?? '';
    case 'hook_manage':
      return str(a.hook_id) ?? str(a.event) ?? '';
    case 'scheduler_delete':
      return str(a.id) ?? '';
    case 'quorvik_api_key':
      return str(a.title) ?? '';
    default:
      return '';
  }
}

function actionVerb(tool: string, action: string | undefined): string | undefined {
  if (!action) return undefined;
  const key = `step.action.${tool}.${action}`;
  const text = tv(key);
  return text === key ? undefined : text;
}

export function describeToolStep(
  name: string,
  args: Record<string, unknown> | undefined,
  markerArg?: string,
  extra: { taskTitle?: string } = {},
): StepDescription {
  const a = args ?? {};
  const tool = normalizeToolName(name, a);
  const u = markerArg ?? str(a.query) ?? str(a.url) ?? str(a.filename) ?? str(a.path) ?? '';
  const d = (verbKey: string, detail = '', more: Partial<StepDescription> = {}): StepDescription => ({
    verb: tv(`step.verb.${verbKey}`),
    detail,
    ...more,
  });
  const intent = intentOf(a);
  let out: StepDescription;
  switch (tool) {
    case 'search_web':
    case 'web_search':
      out = d('search', u ? `“${u}”` : '');
      break;
    case 'open_url':
      out = d('readPage', u ? hostOf(u) : '');
      break;
    case 'repo_clone':
      out = d('downloadRepo', str(a.repo) ?? u);
      break;
    case 'run_python': {
      if (a.phase === 'fix_script') {
        out = d('fixScript', tv('step.detail.preparingRetry'));
        break;
      }
      const code = str(a.code) ?? '';
      const first = code.split('\n').find((l) => l.trim()) ?? '';
      const detail =
        str(a.script_path) ??
        (a.retry === 'after_pip' ? tv('step.detail.retryAfterPip') : first ? `${first.slice(0, 40)}…` : '');
      out = intent ? { verb: intent, detail, titled: true } : d('runPython', detail);
      break;
    }
    case 'pip_install':
      out = d(a.auto ? 'autoInstall' : 'pipInstall', listOf(a.packages).join(', '));
      break;
    case 'run_shell':
    case 'run_background': {
      if (tool === 'run_shell' && a.phase === 'fix_command') {
        out = d('fixCommand', tv('step.detail.preparingRetry'));
        break;
      }
      const command = stripShellPreamble(str(a.command) ?? u).slice(0, 80);
      out = intent
        ? { verb: intent, detail: command, titled: true }
        : d(tool === 'run_shell' ? 'runShell' : 'runBackground', command);
      break;
    }
    case 'machine_info':
      out = d('machineInfo');
      break;
    case 'process_snapshot':
      out = d('processSnapshot');
      break;
    case 'export_pdf':
      out = d('exportPdf', u);
      break;
    case 'write_file':
      out = d('writeFile', u);
      break;
    case 'edit':
      out = d('edit', u);
      break;
    case 'read_file': {
      const doc = classifySkillPath(u);
      if (doc) {
        const title = toolTitle(doc.skillId);
        out = doc.kind === 'reference' ? d('skillReference', `${title} · ${doc.refName}`) : d('skill', title);
      } else out = d('readFile', u);
      break;
    }
    case 'apply_patch': {
      const paths = [
        ...new Set(
          listOf(a.paths).concat(
            Array.isArray(a.edits)
              ? (a.edits as { path?: unknown }[]).map((e) => str(e?.path) ?? '').filter(Boolean)
              : [],
          ),
        ),
      ];
      if (paths.length > 2) out = d('applyPatch', tv('step.detail.files', { count: paths.length }));
      else if (paths.length)
        out = d('applyPatch', paths.map((p) => shortenPath(p)).join(', '), { detailFull: paths.join(', ') });
      else out = d('applyPatch', shortenPath(u));
      break;
    }
    case 'list_dir': {
      const path = u.trim();
      out = d('listDir', path === '' || path === '.' ? tv('step.detail.workspaceRoot') : path);
      break;
    }
    case 'open_path':
      out = d('open', u);
      break;
    case 'clipboard':
      out = d('clipboard');
      break;
    case 'computer_use': {
      const action = str(a.action);
      const steps = Array.isArray(a.steps) ? a.steps.length : 0;
      const detail =
        listOf(a.apps).join(', ') ||
        str(a.app) ||
        str(a.ref) ||
        (steps ? tv('step.detail.steps', { count: steps }) : u);
      out = {
        verb:
          actionVerb('computer_use', action) ??
          tv('step.verb.controlDesktop', { action: action ?? tv('step.detail.unspecified') }),
        detail,
      };
      break;
    }
    case 'browser_use': {
      const action = str(a.action);
      const steps = Array.isArray(a.steps) ? a.steps.length : 0;
      const url = str(a.url);
      const detail =
        (url ? hostOf(url) : '') ||
        str(a.ref) ||
        str(a.pattern) ||
        (steps ? tv('step.detail.steps', { count: steps }) : u);
      out = {
        verb:
          actionVerb('browser_use', action) ??
          tv('step.verb.controlBrowser', { action: action ?? tv('step.detail.unspecified') }),
        detail,
      };
      break;
    }
    case 'skill': {
      const reference = str(a.reference);
      const title = str(a.name) ? toolTitle(str(a.name)!) : u;
      out = d(reference ? 'skillReference' : 'skill', reference ? `${title} · ${reference}` : title);
      break;
    }
    case 'load_tools':
      out = d('loadTools', listOf(a.tools).join(', '));
      break;
    case 'visualize':
      out = d('visualize', str(a.title) ?? '');
      break;
    case 'task_output': {
      const waiting = (typeof a.wait_ms === 'number' && a.wait_ms > 0) || a.until !== undefined;
      out = d(waiting ? 'waitTask' : 'viewTaskOutput', extra.taskTitle ?? str(a.task_id) ?? '');
      break;
    }
    case 'kill_task':
      out = d('killTask', extra.taskTitle ?? str(a.task_id) ?? '');
      break;
    case 'monitor':
      out = d('monitor', str(a.description) ?? '');
      break;
    case 'task':
      out = { verb: toolTitle('task'), detail: (str(a.description) ?? '').trim() || u };
      break;
    case 'scheduler_list':
      out = d('schedulerList');
      break;
    case 'scheduler_create':
      out = d('schedulerCreate', str(a.interval) ?? '');
      break;
    case 'scheduler_update':
      out = d('schedulerUpdate', str(a.id) ?? '');
      break;
    case 'get_mcp_tools': {
      const server = str(a.server);
      const t = str(a.tool);
      out = d(
        'getMcpTools',
        server && t ? `${server}·${t}` : (server ?? str(a.pattern) ?? tv('step.detail.allServers')),
      );
      break;
    }
    case 'call_mcp_tool': {
      const server = str(a.server);
      const t = str(a.tool);
      out = d('callMcpTool', server && t ? `${server}·${t}` : (server ?? t ?? ''));
      break;
    }
    case 'save_skill':
      out = d('saveSkill', str(a.name) ?? u);
      break;
    case 'import_skill':
      out = d(a.action === 'scan' ? 'findSkills' : 'importSkill', str(a.skill) ?? str(a.source) ?? u);
      break;
    case 'session_read': {
      const count = sessionIds(a);
      out = {
        verb: actionVerb('session_read', str(a.depth) ?? 'digest') ?? tv('step.verb.readSessions'),
        detail: count > 1 ? tv('step.detail.sessions', { count }) : '',
      };
      break;
    }
    case 'gateway_manage':
      out = d('manageGateways', str(a.name) ?? str(a.base_url) ?? str(a.id) ?? '');
      break;
    case 'quorvik_account':
      if (a.section === 'groups') out = d('modelGroups');
      else if (a.section === 'models') out = d('availableModels');
      else out = d('viewAccount', tv('step.detail.accountSummary'));
      break;
    case 'quorvik_usage':
      out = d('checkUsage', str(a.model) ?? str(a.period) ?? '');
      break;
    case 'quorvik_checkin':
      out = d('checkIn');
      break;
    case 'lsp_install':
      out = { verb: toolTitle('lsp_install'), detail: str(a.server) ?? str(a.name) ?? '' };
      break;
    case 'quorvik_device_sign_in':
      out = d('deviceSignIn', str(a.code) ?? '');
      break;
    case 'task_input': {
      const text = str(a.text);
      const key = str(a.key);
      const typed = [text !== undefined ? JSON.stringify(text.slice(0, 40)) : '', key ? `<${key}>` : '']
        .filter(Boolean)
        .join(' ');
      const target = extra.taskTitle ?? str(a.task_id) ?? '';
      out = d('typeIntoTask', typed && target ? `${typed} → ${target}` : typed || target);
      break;
    }
    default:
      if (tool in ACTION_DEFAULT_VERB) {
        const action = str(a.action) ?? DEFAULT_ACTION[tool];
        out = {
          verb: actionVerb(tool, action) ?? tv(`step.verb.${ACTION_DEFAULT_VERB[tool]}`),
          detail: actionDetail(tool, action, a),
        };
      } else out = { verb: toolTitle(tool), detail: u };
  }
  if (PATH_TOOLS.has(tool) && out.detail) {
    const short = shortenPath(out.detail);
    if (short !== out.detail) out = { ...out, detail: short, detailFull: out.detail };
  }
  return out;
}

/** task or run id → a short title, from the calls that started background work. */
export function backgroundTaskTitles(entries: ToolCallEntry[] | undefined): Map<string, string> {
  const titles = new Map<string, string>();
  for (const entry of entries ?? []) {
    const meta = entry.meta ?? {};
    let id: unknown;
    if (entry.name === 'run_background' || entry.name === 'monitor') id = meta.taskId;
    else if (entry.name === 'run_shell') id = meta.backgroundRunId;
    else continue;
    if (typeof id !== 'string' || !id) continue;
    const intent = intentOf(entry.args ?? {});
    const command = stripShellPreamble(str(entry.args?.command) ?? '');
    const title = intent ?? (command.length > 40 ? `${command.slice(0, 40)}…` : command);
    if (title) titles.set(id, title);
  }
  return titles;
}

// ---- headline ----

export interface HeadlineInput {
  status: 'running' | 'done' | 'failed';
  tools: ToolCallEntry[];
  sourceCount: number;
  thinkingActive: boolean;
  answerStarted: boolean;
  stopped: boolean;
  waitingBackground: number;
  compacting: boolean;
  writingFile: string | undefined;
}

const SEARCH_TOOLS = new Set(['search_web', 'web_search']);

export function turnHeadline(input: HeadlineInput): string {
  const searches = input.tools.filter((t) => SEARCH_TOOLS.has(t.name));
  const reads = input.tools.filter((t) => t.name === 'open_url');
  const others = input.tools.filter((t) => !SEARCH_TOOLS.has(t.name) && t.name !== 'open_url');
  const failed = input.tools.filter((t) => t.status === 'failed').length;
  if (input.status === 'failed') return tv(input.stopped ? 'headline.stopped' : 'headline.interrupted');
  if (input.status === 'running') {
    if (input.compacting) return tv('headline.compacting');
    if (input.waitingBackground > 0) return tv('headline.waitingBackground', { count: input.waitingBackground });
    if (input.writingFile !== undefined) {
      const name = input.writingFile.length > 32 ? `${input.writingFile.slice(0, 32)}…` : input.writingFile;
      return name ? tv('headline.writing', { name }) : tv('headline.writingAny');
    }
    const runSearch = searches.filter((t) => t.status === 'running').length;
    const runRead = reads.filter((t) => t.status === 'running').length;
    if (runSearch + runRead >= 2) {
      if (runSearch && runRead) {
        return tv('headline.parallelBoth', {
          searches: tv('headline.searchCount', { count: runSearch }),
          reads: tv('headline.readCount', { count: runRead }),
        });
      }
      return runSearch
        ? tv('headline.parallelSearches', { count: runSearch })
        : tv('headline.parallelReads', { count: runRead });
    }
    const running = [...input.tools].reverse().find((t) => t.status === 'running');
    if (running) {
      const meta = running.meta ?? {};
      if (SEARCH_TOOLS.has(running.name)) {
        const query = str(running.args?.query);
        return query ? tv('headline.searching', { query: query.slice(0, 24) }) : tv('headline.searchingAny');
      }
      if (running.name === 'open_url') {
        const url = str(running.args?.url);
        return url ? tv('headline.reading', { host: hostOf(url) }) : tv('headline.readingAny');
      }
      if (running.name === 'run_python')
        return tv(
          meta.phase === 'retry_after_fix' || meta.phase === 'fix_script' ? 'headline.pythonRetry' : 'headline.python',
        );
      if (running.name === 'pip_install') return tv('headline.pip');
      if (running.name === 'run_shell')
        return tv(meta.phase === 'fix_command' ? 'headline.shellRetry' : 'headline.shell');
      if (running.name === 'process_snapshot') return tv('headline.processes');
      if (running.name === 'ask_user_question') return tv('headline.question');
      return tv('headline.running', { title: toolTitle(normalizeToolName(running.name, running.args)) });
    }
    const doneSearch = searches.filter((t) => t.status !== 'running').length;
    const doneRead = reads.filter((t) => t.status !== 'running').length;
    const doneOther = others.filter((t) => t.status !== 'running').length;
    const progress = [
      doneSearch ? tv('headline.progressSearches', { count: doneSearch }) : '',
      doneRead ? tv('headline.progressReads', { count: doneRead }) : '',
      doneOther ? tv('headline.progressTools', { count: doneOther }) : '',
    ]
      .filter(Boolean)
      .join(' · ');
    if (input.answerStarted) return tv('headline.answering');
    if (input.thinkingActive) return progress ? tv('headline.thinkingProgress', { progress }) : tv('headline.thinking');
    if (input.tools.length)
      return progress ? tv('headline.researchingProgress', { progress }) : tv('headline.researching');
    return tv('headline.preparing');
  }
  const parts = [
    searches.length ? tv('headline.searchCount', { count: searches.length }) : '',
    reads.length ? tv('headline.readCount', { count: reads.length }) : '',
    others.length ? tv('headline.toolCount', { count: others.length }) : '',
    input.sourceCount ? tv('headline.sourceCount', { count: input.sourceCount }) : '',
    failed ? tv('headline.failedCount', { count: failed }) : '',
  ].filter(Boolean);
  return parts.length ? tv('headline.complete', { parts: parts.join(' · ') }) : tv('headline.done');
}

/** The file name of the last pending write call, while one streams. */
export function pendingWriteName(process: DraftProcess): string | undefined {
  const pending = (process.pendingTools ?? []).filter((p) => p.name === 'write_file' || p.name === 'edit');
  const last = pending[pending.length - 1];
  if (!last) return undefined;
  const match = /"(?:path|filename)"\s*:\s*"((?:[^"\\]|\\.)*)/.exec(last.argsText);
  const path = match ? match[1]!.replace(/\\(.)/g, '$1') : '';
  return path.split(/[/\\]/).filter(Boolean).pop() ?? '';
}
