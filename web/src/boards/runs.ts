/**
 * Board action runs: parameter checks, confirmation, approval, the run as a background shell
 * task followed every 400 ms, the run records and their history, completion notices and the
 * schedule clock. Belongs to the board host and uses its stores, queues and command building.
 */
import { ApprovalQueue } from '../agent/approvals/queue';
import { reviewGate, type Reviewer } from '../agent/approvals/reviewGate';
import type { RiskLevel } from '../agent/approvals/risk';
import type { ShellAssessment } from '../agent/approvals/shellGate';
import { nextClockFireAt } from '../agent/scheduler/schedule';
import { t } from '../core/i18n/i18n';
import { boardEnv, buildBoardCommand, displayBoardCommand } from './command';
import type { BoardHost, HostWorkspace, LoadedBoard } from './host';
import { normalizeRoot } from './host';
import { parseActionSchedule, type BoardAction, type BoardParam } from './manifest';
import { readValuePath } from './values';

/** The session under which board actions ask the automatic reviewer, outside any conversation. */
export const BOARD_ACTIONS_SESSION = 'board-actions';

export const SECRET_MASK = '••••';
const POLL_MS = 400;
const HISTORY_MAX = 200;
const HISTORY_AGE_MS = 30 * 86_400_000;

export type RunStatus = 'running' | 'ok' | 'error' | 'cancelled' | 'interrupted' | 'skipped' | 'missed';

export interface RunTrigger {
  by: 'user' | 'agent' | 'schedule';
  sessionId?: string;
  sessionTitle?: string;
  device?: string;
  from?: string;
}

export interface BoardRun {
  id: string;
  boardKey: string;
  action: string;
  /** The action id again, under the name the health code reads. */
  actionId: string;
  title: string;
  params: Record<string, string>;
  trigger: RunTrigger;
  startedAt: number;
  status: RunStatus;
  finishedAt?: number;
  taskRunId?: string;
  exitCode?: number | null;
  tail?: string;
  errorLine?: string;
  note?: string;
  fixSessionId?: string;
}

export interface RunLive {
  line?: string;
  progress?: number;
  url?: string;
}

export type RunAnswer =
  | { status: 'refused'; reason: string }
  | { status: 'needs-params'; missing: string[]; errors: Record<string, string> }
  | { status: 'needs-confirm'; command: string; params: Record<string, string> }
  | { status: 'done'; record: BoardRun }
  | { status: 'started'; record: BoardRun };

export interface BoardConfirmPayload {
  boardKey: string;
  workspaceId: string;
  boardTitle: string;
  actionId: string;
  title: string;
  danger: boolean;
  command: string;
  params: Record<string, string>;
  requestedBy: 'agent' | 'page';
  sessionTitle?: string;
}

export interface ParamProblem {
  code: 'type' | 'nul' | 'long' | 'number' | 'toggle' | 'option' | 'path' | 'missing';
  max?: number;
  options?: string[];
}

export interface RunDeps {
  /** The shell road's approval for runs a person started or the agent asked for. */
  authorize(input: {
    policy: ShellAssessment;
    workspace: HostWorkspace;
    cwd: string;
    command: string;
    sessionId: string;
    reviewContext: Record<string, unknown>;
  }): Promise<{ allowed: true; approvedRisk: RiskLevel } | { allowed: false; message: string }>;
  reviewer?: () => Reviewer | null;
  sleep?(ms: number): Promise<void>;
  /** Hands a note to a conversation's next turn (the hooks' context queue). */
  queueHookContext?(sessionId: string, entry: { hookName: string; event: string; text: string }): void;
}

/**
 * Whether a key event is the shortcut ("mod+shift+k"): every modifier exactly as listed, "mod"
 * being Command on macOS and Control elsewhere; an unknown word never matches.
 */
export function matchShortcut(
  shortcut: string,
  event: { key: string; metaKey: boolean; ctrlKey: boolean; altKey: boolean; shiftKey: boolean },
  isMac: boolean,
): boolean {
  const parts = shortcut.toLowerCase().split('+');
  const key = parts.pop();
  if (!key) return false;
  const want = { meta: false, ctrl: false, alt: false, shift: false };
  for (const word of parts) {
    if (word === 'mod') want[isMac ? 'meta' : 'ctrl'] = true;
    else if (word === 'cmd' || word === 'meta') want.meta = true;
    else if (word === 'ctrl' || word === 'control') want.ctrl = true;
    else if (word === 'alt' || word === 'option') want.alt = true;
    else if (word === 'shift') want.shift = true;
    else return false;
  }
  return (
    event.metaKey === want.meta &&
    event.ctrlKey === want.ctrl &&
    event.altKey === want.alt &&
    event.shiftKey === want.shift &&
    event.key.toLowerCase() === key
  );
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** What a conversation learns of a run a person started on its workspace's board. */
export function boardActivityText(run: BoardRun): string {
  const start = new Date(run.startedAt);
  const params = Object.entries(run.params);
  const seconds = Math.round(((run.finishedAt ?? run.startedAt) - run.startedAt) / 1000);
  const outcome =
    run.status === 'ok'
      ? 'ok'
      : `${run.status}, exit ${run.exitCode !== undefined && run.exitCode !== null ? run.exitCode : '?'}`;
  let text = `${pad2(start.getHours())}:${pad2(start.getMinutes())} ${triggerText(run.trigger)} ran ${run.action}`;
  if (params.length) text += ` (${params.map(([k, v]) => `${k}=${v}`).join(', ')})`;
  text += `: ${outcome}, ${seconds}s`;
  if (run.status !== 'ok') text += `\nLast lines:\n${(run.tail ?? '').split('\n').slice(-20).join('\n')}`;
  return `${text}\nDetails: workspace_board runs.`;
}

/** Hosts that mean the controlled computer itself: its links open there, not on the controller. */
export function isLoopbackHost(host: string): boolean {
  const name = host.toLowerCase().replace(/^\[|\]$/g, '');
  if (name === 'localhost' || name.endsWith('.localhost') || name === '0.0.0.0' || name === '::1') return true;
  return /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(name);
}

export function triggerText(trigger: RunTrigger): string {
  if (trigger.by === 'agent') return trigger.sessionTitle ? `agent (${trigger.sessionTitle})` : 'agent';
  if (trigger.by === 'schedule') return 'schedule';
  return trigger.device ? `user (on ${trigger.device})` : 'user';
}

export function needsConfirmation(action: BoardAction): boolean {
  return action.confirm === 'always' || action.danger;
}

export function maskSecretParams(action: BoardAction, values: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [id, value] of Object.entries(values)) {
    const param = action.params.find((p) => p.id === id);
    out[id] = param?.type === 'secret' ? SECRET_MASK : value;
  }
  return out;
}

/** The choices of a select parameter: fixed, or the distinct plain values at a path of a source. */
export function actionOptions(param: BoardParam, valueOf: (sourceId: string) => unknown): string[] {
  if (param.options) return param.options;
  if (!param.optionsFrom) return [];
  const found = readValuePath(valueOf(param.optionsFrom.data), param.optionsFrom.path);
  if (!Array.isArray(found)) return [];
  const out: string[] = [];
  for (const item of found.flat()) {
    if (item === null || item === undefined || typeof item === 'object') continue;
    const text = String(item);
    if (!out.includes(text)) out.push(text);
  }
  return out;
}

export function validateActionParams(
  action: BoardAction,
  given: Record<string, unknown>,
  valueOf: (sourceId: string) => unknown,
): {
  values: Record<string, string>;
  errors: Record<string, string>;
  problems: Record<string, ParamProblem>;
  missing: string[];
} {
  const values: Record<string, string> = {};
  const errors: Record<string, string> = {};
  const problems: Record<string, ParamProblem> = {};
  const missing: string[] = [];
  const fail = (id: string, text: string, problem: ParamProblem) => {
    errors[id] = text;
    problems[id] = problem;
  };
  for (const param of action.params) {
    let value = given[param.id];
    // The record mask stands for a secret that is not stored: it is never a value.
    if (param.type === 'secret' && value === SECRET_MASK) value = undefined;
    if (value === undefined || value === null || value === '') value = param.default;
    if (value === undefined || value === null || value === '') {
      if (param.type === 'toggle') values[param.id] = 'false';
      else if (param.required) missing.push(param.id);
      continue;
    }
    if (typeof value === 'number' || typeof value === 'boolean') value = String(value);
    if (typeof value !== 'string') {
      fail(param.id, 'must be a string, number or boolean', { code: 'type' });
      continue;
    }
    if (value.includes('\u0000')) {
      fail(param.id, 'contains a NUL character', { code: 'nul' });
      continue;
    }
    if (value.length > 2000) {
      fail(param.id, 'longer than 2000 characters', { code: 'long', max: 2000 });
      continue;
    }
    if (param.type === 'number' && (value.trim() === '' || !Number.isFinite(Number(value)))) {
      fail(param.id, 'must be a number', { code: 'number' });
      continue;
    }
    if (param.type === 'toggle') {
      if (!['true', 'false', '1', '0'].includes(value)) {
        fail(param.id, 'must be true or false', { code: 'toggle' });
        continue;
      }
      values[param.id] = value === 'true' || value === '1' ? 'true' : 'false';
      continue;
    }
    if (param.type === 'select') {
      const options = actionOptions(param, valueOf);
      if (!options.includes(value)) {
        const shown = options.slice(0, 12);
        fail(
          param.id,
          shown.length ? `must be one of: ${shown.join(', ')}` : 'must be one of: (no options right now)',
          {
            code: 'option',
            options: shown,
          },
        );
        continue;
      }
    }
    if (
      param.type === 'path' &&
      (value.startsWith('/') || /^[A-Za-z]:/.test(value) || value.replace(/\\/g, '/').split('/').includes('..'))
    ) {
      fail(param.id, 'must be a path relative to the workspace folder, without ".."', { code: 'path' });
      continue;
    }
    values[param.id] = value;
  }
  return { values, errors, problems, missing };
}

/** "45%" or "3/10" in a line, as a fraction; nothing above 100 % or past the total. */
export function progressOf(line: string): number | undefined {
  const pct = /(\d{1,3}(?:\.\d+)?)\s*%/.exec(line);
  if (pct) {
    const n = Number(pct[1]);
    return n >= 0 && n <= 100 ? n / 100 : undefined;
  }
  const ratio = /(\d+)\s*\/\s*(\d+)/.exec(line);
  if (ratio) {
    const a = Number(ratio[1]);
    const b = Number(ratio[2]);
    if (b > 0 && a <= b) return a / b;
  }
  return undefined;
}

/** The first local address a service printed; "0.0.0.0" is shown as "localhost". */
export function serviceUrlOf(lines: string[]): string | undefined {
  const re = /https?:\/\/(?:localhost|127\.0\.0\.1|0\.0\.0\.0|\[::1\])(?::\d{2,5})?(?:\/[^\s'"<>]*)?/i;
  for (const line of lines.slice(-80)) {
    const match = re.exec(line);
    if (match) return match[0].replace('0.0.0.0', 'localhost');
  }
  return undefined;
}

const ERROR_WORD = /\b(error|failed|failure|fatal|exception|traceback|denied|not found|refused|panic)\b/i;

export function errorLineOf(lines: string[]): string | undefined {
  const last = lines.slice(-60);
  const hit = [...last].reverse().find((l) => ERROR_WORD.test(l)) ?? [...last].reverse().find((l) => l.trim());
  return hit?.trim().slice(0, 300);
}

function tailOf(lines: string[]): string {
  let text = lines.slice(-200).join('\n');
  const bytes = new TextEncoder().encode(text);
  if (bytes.length > 32 * 1024) text = new TextDecoder().decode(bytes.slice(bytes.length - 32 * 1024));
  return text;
}

const isPlainRelative = (path: string) =>
  !!path && !path.startsWith('/') && !/^[A-Za-z]:/.test(path) && !path.replace(/\\/g, '/').split('/').includes('..');

function insideRoot(path: string, root: string): boolean {
  return path === root || path.startsWith(root === '/' ? '/' : `${root}/`);
}

interface Followed {
  run: BoardRun;
  action: BoardAction;
  board: LoadedBoard;
  stopped: boolean;
  timedOut: boolean;
  lines: string[];
  done: Promise<void>;
}

export class BoardRuns {
  readonly confirms: ApprovalQueue<BoardConfirmPayload>;
  private counter = 0;
  private taskCounter = 0;
  private readonly followed = new Map<string, Followed>();
  private readonly live = new Map<string, RunLive>();
  private readonly nextDue = new Map<string, number>();
  private readonly sleep: (ms: number) => Promise<void>;

  constructor(
    private readonly host: BoardHost,
    private readonly deps: RunDeps,
  ) {
    this.sleep = deps.sleep ?? ((ms) => new Promise((r) => setTimeout(r, ms)));
    this.confirms = new ApprovalQueue<BoardConfirmPayload>({ idPrefix: 'board-confirm', now: () => this.now() });
    host.onApproved = (boardKey) => {
      for (const key of [...this.nextDue.keys()]) if (key.startsWith(`${boardKey}#`)) this.nextDue.delete(key);
    };
    host.afterTick = (now) => this.runDueSchedules(now);
    host.liveOf = (boardKey) => {
      const out: Record<string, RunLive> = {};
      for (const [id, entry] of this.followed) if (entry.run.boardKey === boardKey) out[id] = this.live.get(id) ?? {};
      return out;
    };
  }

  private now(): number {
    return this.host.deps.now();
  }

  liveOf(runId: string): RunLive | undefined {
    const remote = this.host.remoteBoards();
    if (remote) {
      const run = remote.findRun(runId) as BoardRun | undefined;
      return run ? (remote.view(run.boardKey)?.live[runId] as RunLive | undefined) : undefined;
    }
    return this.live.get(runId);
  }

  runsOf(boardKey: string): BoardRun[] {
    const remote = this.host.remoteBoards();
    if (remote) return (remote.view(boardKey)?.runs ?? []) as BoardRun[];
    return this.host.runsOf(boardKey) as BoardRun[];
  }

  findRun(runId: string): BoardRun | undefined {
    const remote = this.host.remoteBoards();
    if (remote) return remote.findRun(runId) as BoardRun | undefined;
    for (const board of this.host.allBoardKeys()) {
      const run = this.runsOf(board).find((r) => r.id === runId);
      if (run) return run;
    }
    return undefined;
  }

  /** Waits until a followed run has ended (tests and the agent tool). */
  async settled(runId: string): Promise<void> {
    await this.followed.get(runId)?.done;
  }

  private newId(at: number): string {
    this.counter += 1;
    return `r${at.toString(36)}${this.counter.toString(36)}`;
  }

  private store(run: BoardRun): void {
    const now = this.now();
    const list = this.runsOf(run.boardKey).filter((r) => r.id !== run.id);
    list.unshift({ ...run });
    const kept = list.filter((r) => r.status === 'running' || now - r.startedAt < HISTORY_AGE_MS);
    const running = kept.filter((r) => r.status === 'running');
    const rest = kept.filter((r) => r.status !== 'running');
    const limited = [...running, ...rest.slice(0, Math.max(0, HISTORY_MAX - running.length))];
    limited.sort((a, b) => b.startedAt - a.startedAt);
    this.host.setRuns(run.boardKey, limited);
  }

  private record(board: LoadedBoard, action: BoardAction, params: Record<string, string>, trigger: RunTrigger) {
    const at = this.now();
    const run: BoardRun = {
      id: this.newId(at),
      boardKey: board.key,
      action: action.id,
      actionId: action.id,
      title: action.title,
      params: maskSecretParams(action, params),
      trigger,
      startedAt: at,
      status: 'running',
    };
    return run;
  }

  private finishRecord(run: BoardRun, status: RunStatus, extra: Partial<BoardRun> = {}): BoardRun {
    Object.assign(run, extra, { status, finishedAt: this.now() });
    this.store(run);
    return run;
  }

  /** The working folder of an action: the board's root, a workspace root by name or path, or a folder below the board's root. */
  async actionCwd(board: LoadedBoard, workspace: HostWorkspace, cwd: string | undefined): Promise<string> {
    const roots = workspace.roots.map((r) => normalizeRoot(r.path));
    if (!cwd) return board.root;
    const named = workspace.roots.find((r) => r.name === cwd || normalizeRoot(r.path) === normalizeRoot(cwd));
    if (named) return normalizeRoot(named.path);
    if (!isPlainRelative(cwd)) throw new Error(`cwd "${cwd}" must be a folder below the board's root, without ".."`);
    return this.resolveInside(board, roots, `${board.root}/${cwd.replace(/\\/g, '/')}`);
  }

  /** Resolves a path with links followed and refuses it unless it lies inside a workspace root. */
  private async resolveInside(board: LoadedBoard, roots: string[], path: string): Promise<string> {
    const quote = (p: string) => `'${p.replace(/'/g, "'\\''")}'`;
    const result = await this.host.deps.native<{ stdout: string; exitCode: number | null }>('board_exec', {
      runId: `board-path-${this.now().toString(36)}-${++this.taskCounter}`,
      command: `realpath -e -- ${[path, ...roots].map(quote).join(' ')}`,
      workspace: board.root,
      roots,
      cwd: board.root,
      env: {},
      timeoutMs: 5000,
    });
    const lines = result.stdout.split('\n').filter(Boolean);
    if (result.exitCode !== 0 || lines.length !== roots.length + 1) throw new Error(`"${path}" does not exist`);
    const [target, ...resolvedRoots] = lines as [string, ...string[]];
    if (!resolvedRoots.some((root) => insideRoot(target, root)))
      throw new Error(`"${path}" leads outside the workspace folders`);
    return target;
  }

  async runBoardAction(
    boardKey: string,
    actionId: string,
    given: Record<string, unknown>,
    trigger: RunTrigger,
    options: { confirmed?: boolean; requestedBy?: 'page' } = {},
  ): Promise<RunAnswer> {
    const remote = this.host.remoteBoards();
    if (remote) {
      // A link to another site opens here; one to the controlled computer itself opens there.
      const action = remote.view(boardKey)?.board.manifest.actions.find((a) => a.id === actionId);
      const opensHere =
        action?.kind === 'open' &&
        !!action.url &&
        /^https?:\/\//i.test(action.url) &&
        this.host.isItemApproved(boardKey, 'action', actionId) &&
        (options.confirmed || !needsConfirmation(action));
      if (action && opensHere) {
        let host = '';
        try {
          host = new URL(action.url!).hostname;
        } catch {
          host = 'localhost';
        }
        if (!isLoopbackHost(host)) {
          await this.host.hooksOf().open?.({ url: action.url! });
          const board = remote.view(boardKey)!.board;
          const run = this.record(board, action, {}, trigger);
          return { status: 'done', record: { ...run, status: 'ok', finishedAt: this.now() } };
        }
      }
      // The other device confirms, records and marks the run with this device's name itself.
      return (await remote.op('run', {
        boardKey,
        actionId,
        params: given,
        ...(trigger.from ? { from: trigger.from } : {}),
        ...(options.confirmed ? { confirmed: true } : {}),
      })) as RunAnswer;
    }
    const board = this.host.board(boardKey);
    const action = board?.manifest.actions.find((a) => a.id === actionId);
    const workspace = board ? this.host.workspace(board.workspaceId) : undefined;
    if (!board || !action || !workspace) return { status: 'refused', reason: `unknown action "${actionId}"` };
    if (!this.host.isActive())
      return { status: 'refused', reason: 'boards only run on the computer that has the workspace' };
    if (!this.host.isItemApproved(boardKey, 'action', actionId))
      return { status: 'refused', reason: 'this action is new or changed and has not been approved by the user yet' };
    const checked = validateActionParams(action, given, (id) => this.host.sourceState(boardKey, id)?.last?.value);
    if (checked.missing.length || Object.keys(checked.errors).length)
      return { status: 'needs-params', missing: checked.missing, errors: checked.errors };
    const values = checked.values;
    const masked = maskSecretParams(action, values);
    if (trigger.by !== 'schedule' && !options.confirmed && needsConfirmation(action)) {
      const command = action.command
        ? displayBoardCommand(action.command, masked)
        : (action.url ?? action.prompt ?? '');
      if (trigger.by === 'agent' || options.requestedBy === 'page') {
        const ok = await this.confirms.request({
          boardKey,
          workspaceId: board.workspaceId,
          boardTitle: board.manifest.title,
          actionId,
          title: action.title,
          danger: action.danger,
          command,
          params: masked,
          requestedBy: trigger.by === 'agent' ? 'agent' : 'page',
          ...(trigger.by === 'agent' && trigger.sessionTitle ? { sessionTitle: trigger.sessionTitle } : {}),
        });
        if (!ok) return { status: 'refused', reason: 'the user declined to run it' };
      } else return { status: 'needs-confirm', command, params: masked };
    }
    const hooks = this.host.hooksOf();
    if (action.kind === 'open') {
      const url = action.url!;
      if (/^https?:\/\//i.test(url)) await hooks.open?.({ url });
      else {
        let path: string;
        try {
          const roots = workspace.roots.map((r) => normalizeRoot(r.path));
          if (!isPlainRelative(url)) throw new Error(`"${url}" must be a path relative to the workspace folder`);
          path = await this.resolveInside(board, roots, `${board.root}/${url}`);
        } catch (error) {
          return { status: 'refused', reason: error instanceof Error ? error.message : String(error) };
        }
        await hooks.open?.({ path });
      }
      const run = this.record(board, action, values, trigger);
      return { status: 'done', record: { ...run, status: 'ok', finishedAt: this.now() } };
    }
    if (action.kind === 'prompt') {
      if (!hooks.runPrompt) return { status: 'refused', reason: 'prompt actions are not available here' };
      const run = this.record(board, action, values, trigger);
      this.store(run);
      try {
        const { sessionId } = await hooks.runPrompt({
          workspaceId: board.workspaceId,
          prompt: action.prompt!,
          session: action.session ?? 'new',
          title: action.title,
        });
        return {
          status: 'done',
          record: this.finishRecord(run, 'ok', { fixSessionId: sessionId, note: `session ${sessionId}` }),
        };
      } catch (error) {
        return {
          status: 'done',
          record: this.finishRecord(run, 'error', {
            errorLine: error instanceof Error ? error.message : String(error),
          }),
        };
      }
    }
    const liveRuns = () =>
      [...this.followed.values()].filter((f) => f.run.boardKey === boardKey && f.run.action === actionId);
    if (action.concurrency === 'single') {
      const running = liveRuns()[0];
      if (running) return { status: 'started', record: { ...running.run } };
    } else if (action.concurrency === 'queue') {
      while (liveRuns().length) await Promise.all(liveRuns().map((f) => f.done));
    }
    const run = this.record(board, action, values, trigger);
    this.store(run);
    try {
      await this.startShellRun(board, workspace, action, values, run);
    } catch (error) {
      this.finishRecord(run, 'error', {
        errorLine: (error instanceof Error ? error.message : String(error)).slice(0, 300),
      });
    }
    return { status: 'started', record: { ...run } };
  }

  private async startShellRun(
    board: LoadedBoard,
    workspace: HostWorkspace,
    action: BoardAction,
    values: Record<string, string>,
    run: BoardRun,
  ): Promise<void> {
    if (!action.command) throw new Error(`action "${action.id}" has no command`);
    const cwd = await this.actionCwd(board, workspace, action.cwd);
    const command = buildBoardCommand(action.command, {
      boardDir: board.dir,
      root: board.root,
      params: values,
      flavor: this.host.deps.flavor ?? 'posix',
    });
    const env = boardEnv(board.dir, board.root, values);
    const roots = workspace.roots.map((r) => normalizeRoot(r.path));
    const policy = await this.host.deps.native<ShellAssessment>('shell_policy', {
      command,
      workspace: board.root,
      roots,
      cwd,
      env,
      sandbox: workspace.sandbox,
    });
    let approvedRisk: RiskLevel;
    if (run.trigger.by === 'schedule') {
      const reviewed = await reviewGate({
        mode: workspace.approvalMode,
        risk: policy.risk,
        reviewer: this.deps.reviewer?.() ?? null,
        review: {
          kind: 'shell',
          sessionId: BOARD_ACTIONS_SESSION,
          precheck: {
            level: policy.risk === 'critical' ? 'critical' : 'escalated',
            reason: policy.reason,
            hits: policy.hits,
          },
          action: {
            tool: 'run_shell',
            command,
            cwd,
            workspace: workspace.name,
            workspace_roots: roots,
            sandbox_enforced: !!policy.sandboxEnforced,
            origin: `scheduled run of the workspace board action "${action.title}" (board "${board.manifest.title}")`,
            authorization:
              'The user reviewed and approved this exact command and its schedule when enabling the board; nobody is at the screen right now.',
          },
        },
      });
      if (reviewed.gate !== 'run') {
        const note = reviewed.verdict
          ? `the automatic reviewer asked for a person${reviewed.verdict.reason ? `: ${reviewed.verdict.reason}` : ''}; scheduled runs never ask, so this run was skipped`
          : `needs approval (${policy.risk}); scheduled runs never ask, so this run was skipped`;
        this.finishRecord(run, 'skipped', { note });
        await this.finishActionRun(run, action, board);
        return;
      }
      approvedRisk = policy.risk;
    } else {
      const who =
        run.trigger.by === 'agent' ? ', started by the agent in this conversation' : ', clicked by the user just now';
      const answer = await this.deps.authorize({
        policy,
        workspace,
        cwd,
        command,
        sessionId: run.trigger.sessionId ?? BOARD_ACTIONS_SESSION,
        reviewContext: {
          origin: `workspace board action "${action.title}" (board "${board.manifest.title}")${who}`,
          authorization: 'The user reviewed and approved this exact command when enabling the board.',
        },
      });
      if (!answer.allowed) {
        this.finishRecord(run, 'cancelled', { note: answer.message });
        return;
      }
      approvedRisk = answer.approvedRisk;
    }
    this.taskCounter += 1;
    const taskRunId = `board-${this.now().toString(36)}-${this.taskCounter}`;
    await this.host.deps.native('shell_task_spawn', {
      runId: taskRunId,
      command,
      workspace: board.root,
      roots,
      cwd,
      env,
      approvedRisk,
      sandbox: workspace.sandbox,
      description: `${board.manifest.title} · ${action.title}`,
    });
    run.taskRunId = taskRunId;
    run.status = 'running';
    this.store(run);
    this.follow(run, action, board);
  }

  private follow(run: BoardRun, action: BoardAction, board: LoadedBoard): Followed {
    const entry: Followed = {
      run,
      action,
      board,
      stopped: false,
      timedOut: false,
      lines: [],
      done: Promise.resolve(),
    };
    this.followed.set(run.id, entry);
    this.live.set(run.id, {});
    entry.done = this.followLoop(entry).finally(() => {
      this.followed.delete(run.id);
      this.live.delete(run.id);
    });
    return entry;
  }

  private async followLoop(entry: Followed): Promise<void> {
    const { run, action } = entry;
    let since = 0;
    let liveCount = 0;
    for (;;) {
      let answer: {
        lines: { text: string }[];
        total: number;
        pty: boolean;
        live: number;
        finished: boolean;
        exitCode: number | null;
        stoppedReason: string | null;
      };
      try {
        answer = await this.host.deps.native('shell_task_output', { runId: run.taskRunId, since });
      } catch {
        this.finishRecord(run, 'interrupted', { note: 'the terminal for this run is gone', tail: tailOf(entry.lines) });
        return;
      }
      if (answer.pty && liveCount) entry.lines.splice(entry.lines.length - liveCount, liveCount);
      for (const line of answer.lines) entry.lines.push(line.text);
      liveCount = answer.pty ? Math.min(answer.live, answer.lines.length) : 0;
      if (entry.lines.length > 400) entry.lines.splice(0, entry.lines.length - 400);
      // A terminal's transcript lines are final; the screen rows after them are re-sent each time.
      since = answer.total;
      const last = [...entry.lines].reverse().find((l) => l.trim());
      const live: RunLive = {};
      if (last) {
        live.line = last.trim().slice(0, 300);
        const progress = progressOf(last);
        if (progress !== undefined) live.progress = progress;
      }
      const url = action.kind === 'service' ? (action.url ?? serviceUrlOf(entry.lines)) : undefined;
      if (url) live.url = url;
      this.live.set(run.id, live);
      this.host.touch(run.boardKey);
      if (answer.finished) {
        const ok = !entry.stopped && !entry.timedOut && answer.exitCode === 0;
        const status: RunStatus = entry.stopped ? 'cancelled' : ok ? 'ok' : 'error';
        const extra: Partial<BoardRun> = { exitCode: answer.exitCode ?? null, tail: tailOf(entry.lines) };
        if (!ok) {
          const line = errorLineOf(entry.lines);
          if (line) extra.errorLine = line;
        }
        const note = entry.timedOut
          ? `timed out after ${Math.round(action.timeoutMs / 1000)}s`
          : (answer.stoppedReason ?? undefined);
        if (note) extra.note = note;
        this.finishRecord(run, status, extra);
        await this.finishActionRun(run, action, entry.board);
        return;
      }
      if (action.timeoutMs > 0 && !entry.timedOut && this.now() - run.startedAt > action.timeoutMs) {
        entry.timedOut = true;
        await this.host.deps.native('shell_task_kill', { runId: run.taskRunId }).catch(() => undefined);
      }
      run.tail = tailOf(entry.lines);
      this.store(run);
      await this.sleep(POLL_MS);
    }
  }

  private async finishActionRun(run: BoardRun, action: BoardAction, board: LoadedBoard): Promise<void> {
    this.live.delete(run.id);
    if (run.status === 'ok')
      for (const source of action.afterRefresh ?? [])
        void this.host.refreshSource(board.key, source, { reason: 'after-run' });
    this.tellConversation(run, board);
    if (run.status === 'cancelled') return;
    const level = run.trigger.by === 'schedule' ? (action.schedule?.notify ?? 'failure') : action.notify;
    if (level === 'never') return;
    const failed = run.status === 'error' || run.status === 'skipped' || run.status === 'interrupted';
    const long = (run.finishedAt ?? this.now()) - run.startedAt > 10_000;
    if (!failed && !(run.status === 'ok' && (level === 'always' || long))) return;
    const route = this.host.hooksOf().boardRoute?.(board.workspaceId, board.key) ?? '/';
    this.host.deps.notify({
      kind: 'board.run',
      title: failed
        ? t('boards:notify.failed', { action: action.title })
        : t('boards:notify.done', { action: action.title }),
      body: failed ? (run.errorLine ?? run.note ?? '') : board.manifest.title,
      target: { route },
      runId: run.id,
    });
  }

  /** A run a person started reaches the workspace's current conversation when the board asks so. */
  private tellConversation(run: BoardRun, board: LoadedBoard): void {
    if (run.trigger.by !== 'user' || !this.deps.queueHookContext) return;
    if (!this.host.prefs(board.key).notifyAgent) return;
    const sessionId = this.host.hooksOf().activeSession?.(board.workspaceId);
    if (!sessionId) return;
    this.deps.queueHookContext(sessionId, {
      hookName: `board ${board.id}`,
      event: 'BoardActivity',
      text: boardActivityText(run),
    });
  }

  async cancel(runId: string): Promise<boolean> {
    const remote = this.host.remoteBoards();
    if (remote) return (await remote.op('cancel', { runId })) === true;
    const entry = this.followed.get(runId);
    if (!entry) return false;
    entry.stopped = true;
    await this.host.deps.native('shell_task_kill', { runId: entry.run.taskRunId }).catch(() => undefined);
    return true;
  }

  async cancelBoard(boardKey: string): Promise<void> {
    await Promise.all(
      [...this.followed.values()].filter((f) => f.run.boardKey === boardKey).map((f) => this.cancel(f.run.id)),
    );
  }

  async output(run: BoardRun): Promise<string> {
    const remote = this.host.remoteBoards();
    if (remote) return String((await remote.op('output', { runId: run.id })) ?? '');
    if (!run.taskRunId) return run.tail ?? '';
    try {
      const answer = await this.host.deps.native<{ lines: { text: string }[] }>('shell_task_output', {
        runId: run.taskRunId,
        since: 0,
      });
      return answer.lines.map((l) => l.text).join('\n');
    } catch {
      return run.tail ?? '';
    }
  }

  markFix(boardKey: string, runId: string, sessionId: string): void {
    const remote = this.host.remoteBoards();
    if (remote) {
      remote
        .op('markFix', { boardKey, runId, sessionId })
        .catch((error: unknown) => console.warn('fix not recorded on the other computer', error));
      return;
    }
    const run = this.runsOf(boardKey).find((r) => r.id === runId);
    if (run) this.store({ ...run, fixSessionId: sessionId });
  }

  /** Picks up records left "running" by the previous app run. */
  async resume(): Promise<void> {
    for (const boardKey of this.host.storedRunBoardKeys()) {
      for (const run of this.runsOf(boardKey)) {
        if (run.status !== 'running' || this.followed.has(run.id)) continue;
        const board = this.host.board(boardKey);
        const action = board?.manifest.actions.find((a) => a.id === run.action);
        if (!board || !action || !run.taskRunId) {
          this.finishRecord({ ...run }, 'interrupted', { note: 'the app restarted while this was running' });
          continue;
        }
        this.follow({ ...run }, action, board);
      }
    }
  }

  nextScheduledAt(boardKey: string, actionId: string): number | undefined {
    const remote = this.host.remoteBoards();
    if (remote) return remote.nextScheduledAt(boardKey, actionId);
    return this.nextDue.get(`${boardKey}#${actionId}`);
  }

  private nextAfter(at: string, base: number): number | undefined {
    const parsed = parseActionSchedule(at);
    if (typeof parsed === 'string') return undefined;
    if (parsed.kind === 'every') return base + parsed.ms;
    return nextClockFireAt(parsed.clock, base);
  }

  async runDueSchedules(now: number): Promise<void> {
    if (this.host.pausedAll()) return;
    for (const boardKey of this.host.allBoardKeys()) {
      const board = this.host.board(boardKey)!;
      const prefs = this.host.prefs(boardKey);
      const trust = this.host.trustRecord(boardKey);
      // A schedule runs with nobody at the screen: only under trust a person granted.
      if (prefs.paused || trust?.by !== 'person') continue;
      for (const action of board.manifest.actions) {
        const schedule = action.schedule;
        if (!schedule || (prefs.pausedSchedules ?? []).includes(action.id)) continue;
        if (!this.host.isItemApproved(boardKey, 'action', action.id)) continue;
        const key = `${boardKey}#${action.id}`;
        let next = this.nextDue.get(key);
        if (next === undefined) {
          const base = this.host.scheduleLast(boardKey, action.id) ?? trust.approvedAt;
          next = this.nextAfter(schedule.at, base);
          if (next === undefined) continue;
          if (next < now - 60_000) {
            if (schedule.catchUp) next = now;
            else {
              const missed: BoardRun = {
                id: this.newId(next),
                boardKey,
                action: action.id,
                actionId: action.id,
                title: action.title,
                params: { ...schedule.params },
                trigger: { by: 'schedule' },
                startedAt: next,
                status: 'missed',
                finishedAt: next,
                note: 'missed: the app was not running',
              };
              this.store(missed);
              this.host.setScheduleLast(boardKey, action.id, now);
              next = this.nextAfter(schedule.at, now)!;
            }
          }
          this.nextDue.set(key, next);
        }
        if (now < next) continue;
        this.nextDue.set(key, this.nextAfter(schedule.at, now + 1000)!);
        this.host.setScheduleLast(boardKey, action.id, now);
        await this.runBoardAction(boardKey, action.id, schedule.params, { by: 'schedule' });
      }
    }
  }
}
