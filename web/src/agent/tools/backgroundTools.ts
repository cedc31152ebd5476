/** run_background, monitor, task_output, task_input and kill_task over the native task registry. */
import { callNative } from '../../core/host/callNative';
import { listen, type Unlisten } from '../../core/shell/events';
import { backgroundRuns } from '../../model/service/backgroundRuns';
import { leadingCdDir, multiRootCwdProblem } from '../../core/workspace/workspaces';
import type { ToolResult } from '../turn';
import { abortableDelay } from '../loop/runtime';
import type { ShellAssessment } from '../approvals/shellGate';
import { requireSessionWorkspace, type ToolContext } from './context';

interface TaskLine {
  index: number;
  stream: string;
  text: string;
  at: number;
}

interface TaskOutput {
  runId: string;
  lines: TaskLine[];
  total: number;
  dropped: number;
  finished: boolean;
  exitCode: number | null;
  stoppedReason: string | null;
  pty: boolean;
  waitingInput: boolean;
}

interface TaskListEntry {
  runId: string;
  description: string;
  command: string;
  total: number;
  finished: boolean;
  exitCode: number | null;
}

const MAX_WAIT_MS = 1800000;
const POLL_MS = 250;

function base36(length: number): string {
  let out = '';
  while (out.length < length) out += Math.random().toString(36).slice(2);
  return out.slice(0, length);
}

type Started = { ok: true; runId: string; description: string } | { ok: false; result: ToolResult };

/** The common start of a background task or monitor: workspace, directory, policy, approval, spawn. */
async function startTask(
  args: Record<string, unknown>,
  context: ToolContext,
  kind: 'bg' | 'mon',
  description: string,
  toolName: string,
): Promise<Started> {
  const command = String(args.command ?? '').trim();
  const workspace = await requireSessionWorkspace(context);
  const requested =
    args.cwd !== undefined && args.cwd !== null && String(args.cwd).trim() !== ''
      ? String(args.cwd).trim()
      : leadingCdDir(command);
  const problem = multiRootCwdProblem({ id: workspace.id, roots: workspace.roots }, toolName, requested);
  if (problem) return { ok: false, result: { ok: false, content: problem, error: 'cwd_required' } };
  const root = workspace.roots[0]!.path;
  const roots = workspace.roots.map((r) => r.path);
  const sandbox = { mode: workspace.security.sandboxMode, readScope: workspace.security.readScope };
  const cwd = requested ?? '.';
  const env: Record<string, string> = {};
  if (args.env && typeof args.env === 'object')
    for (const [k, v] of Object.entries(args.env as Record<string, unknown>)) env[k] = String(v);
  const policy = await callNative<ShellAssessment>('shell_policy', {
    command,
    workspace: root,
    roots,
    cwd,
    env,
    sandbox,
  });
  if (context.signal?.aborted) return { ok: false, result: { ok: false, content: 'Cancelled', error: 'aborted' } };
  const auth = await context.services.approvals.shell.authorize({
    policy,
    workspace,
    cwd,
    command,
    sessionId: context.sessionId,
    toolId: context.toolId ?? '',
    ...(context.signal ? { signal: context.signal } : {}),
    ...(context.hookApproval ? { hookApproval: context.hookApproval } : {}),
  });
  if (!auth.allowed)
    return {
      ok: false,
      result: {
        ok: false,
        content: auth.message,
        error: 'unauthorized',
        meta: { phase: 'unauthorized', risk: policy.risk, reason: policy.reason },
      },
    };
  const runId = `${kind}-${context.services.now()}-${base36(5)}`;
  const hookEnv = context.services.sessionHookEnv(context.sessionId);
  // Named before the spawn: a task that ends at once reports its exit before the spawn call
  // answers, and the end-of-task hooks and notifications look the run up by that event.
  backgroundRuns.register({
    runId,
    kind: kind === 'mon' ? 'monitor' : 'background',
    description,
    command,
    sessionId: context.sessionId,
    wakeAgent: false,
    ...(typeof args.pattern === 'string' && args.pattern ? { pattern: args.pattern } : {}),
    startedAt: context.services.now(),
  });
  try {
    await callNative('shell_task_spawn', {
      runId,
      command,
      workspace: root,
      roots,
      cwd,
      env,
      sandbox,
      approvedRisk: auth.approvedRisk,
      description,
      sessionId: context.sessionId,
      ...(kind === 'mon' ? { emitLines: true } : {}),
      ...(Object.keys(hookEnv).length ? { hookEnv } : {}),
    });
  } catch (error) {
    backgroundRuns.remove(runId);
    throw error;
  }
  return { ok: true, runId, description };
}

export async function runBackgroundTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const command = String(args.command ?? '').trim();
  if (!command) return { ok: false, content: 'command is empty', error: 'empty' };
  const description =
    typeof args.description === 'string' && args.description.trim() ? args.description.trim() : command.slice(0, 60);
  const started = await startTask(args, context, 'bg', description, 'run_background');
  if (!started.ok) return started.result;
  const { runId } = started;
  return {
    ok: true,
    content: `Started background task ${runId} (${description}). Check on it with task_output(task_id: "${runId}", wait_ms: 5000); stop it with kill_task.`,
    meta: { taskId: runId, description, background: 'running' },
  };
}

export type { MonitorMatch } from './context';

/**
 * monitor: a long-running command whose matching lines become events. Matches go to the
 * `monitorMatch` service (notifications, waking the agent); the lines stay readable with task_output.
 */
export async function monitorTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const command = String(args.command ?? '').trim();
  if (!command) return { ok: false, content: 'command is empty', error: 'empty' };
  const description = typeof args.description === 'string' ? args.description.trim() : '';
  if (!description) {
    return {
      ok: false,
      content:
        'description is empty: it appears in every notification and is how the user tells one monitor from another.',
      error: 'missing_description',
    };
  }
  let pattern: RegExp | undefined;
  if (typeof args.pattern === 'string' && args.pattern !== '') {
    try {
      pattern = new RegExp(args.pattern);
    } catch (error) {
      return {
        ok: false,
        content: `pattern is not a valid regular expression: ${error instanceof Error ? error.message : String(error)}`,
        error: 'invalid_pattern',
      };
    }
  }
  const wakeAgent = args.wake_agent === true || args.wake_agent === 'true';
  // Subscribe before the spawn so no early line is missed.
  const pendingLines: { runId: string; line: TaskLine }[] = [];
  let runId: string | undefined;
  const deliver = (entry: { runId: string; line: TaskLine }) => {
    if (entry.runId !== runId) return;
    if (pattern && !pattern.test(entry.line.text)) return;
    context.services.monitorMatch?.({
      runId,
      description,
      sessionId: context.sessionId,
      text: entry.line.text,
      stream: entry.line.stream,
      index: entry.line.index,
      wakeAgent,
    });
  };
  const unlisten: Unlisten[] = [];
  if (context.services.monitorMatch) {
    try {
      unlisten.push(
        await listen<{ runId: string; line: TaskLine }>('shell-task-line', (event) => {
          if (runId === undefined) pendingLines.push(event.payload);
          else deliver(event.payload);
        }),
        await listen<{ runId: string }>('shell-task-exit', (event) => {
          if (event.payload.runId === runId) for (const stop of unlisten.splice(0)) stop();
        }),
      );
    } catch {
      // Without the shell's events the monitor still runs; its lines stay readable with task_output.
    }
  }
  let started: Started;
  try {
    started = await startTask(args, context, 'mon', description, 'monitor');
  } catch (error) {
    for (const stop of unlisten.splice(0)) stop();
    throw error;
  }
  if (!started.ok) {
    for (const stop of unlisten.splice(0)) stop();
    return started.result;
  }
  runId = started.runId;
  for (const entry of pendingLines.splice(0)) deliver(entry);
  const filter = pattern ? `lines matching /${pattern.source}/` : 'every line';
  return {
    ok: true,
    content:
      `Started monitor ${runId} (${description}); ${filter} become notifications${wakeAgent ? ' and wake you with the new events' : ''}. ` +
      `Read its output with task_output(task_id: "${runId}"); stop it with kill_task.`,
    meta: {
      taskId: runId,
      description,
      background: 'running',
      monitor: true,
      ...(pattern ? { pattern: pattern.source } : {}),
      wakeAgent,
    },
  };
}

function statusText(finished: boolean, exitCode: number | null): string {
  return finished ? `finished (exit ${exitCode ?? 'unknown'})` : 'running';
}

export async function taskOutputTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const taskId = typeof args.task_id === 'string' ? args.task_id.trim() : '';
  if (!taskId) {
    const tasks = await callNative<TaskListEntry[]>('shell_task_list', {});
    if (!tasks.length) return { ok: true, content: 'No background tasks right now.', meta: { count: 0 } };
    return {
      ok: true,
      content: tasks
        .map((t) => `${t.runId} · ${statusText(t.finished, t.exitCode)} · ${t.total} lines · ${t.description}`)
        .join('\n'),
      meta: { count: tasks.length },
    };
  }
  const since = Number.isFinite(Number(args.since)) && Number(args.since) > 0 ? Math.floor(Number(args.since)) : 0;
  let until: RegExp | undefined;
  if (typeof args.until === 'string' && args.until) {
    try {
      until = new RegExp(args.until);
    } catch (error) {
      return {
        ok: false,
        content: `until is not a valid regular expression: ${error instanceof Error ? error.message : String(error)}`,
        error: 'invalid_args',
      };
    }
  }
  const waitArg = Number(args.wait_ms);
  const waitMs = Math.min(MAX_WAIT_MS, Number.isFinite(waitArg) && waitArg > 0 ? waitArg : until ? 60000 : 0);
  const deadline = context.services.now() + waitMs;
  let output = await callNative<TaskOutput>('shell_task_output', { runId: taskId, since });
  while (waitMs > 0 && !output.finished && !output.waitingInput && !context.signal?.aborted) {
    if (until && output.lines.some((line) => until!.test(line.text))) break;
    if (context.services.now() >= deadline) break;
    await abortableDelay(POLL_MS, context.signal);
    output = await callNative<TaskOutput>('shell_task_output', { runId: taskId, since });
  }
  const lines = output.lines.map((l) => l.text).join('\n');
  const head = `Task ${taskId} · ${statusText(output.finished, output.exitCode)} · lines ${since}-${output.total}${output.dropped ? ` (${output.dropped} older lines dropped)` : ''}`;
  const notes: string[] = [];
  if (output.waitingInput) notes.push('[The task seems to be waiting for keyboard input; answer it with task_input.]');
  if (output.stoppedReason) notes.push(`[Stopped: ${output.stoppedReason}]`);
  return {
    ok: true,
    content: [head, lines || '(no new output)', ...notes].join('\n\n'),
    meta: {
      taskId,
      finished: output.finished,
      exitCode: output.exitCode,
      total: output.total,
      waitingInput: output.waitingInput,
    },
  };
}

const KEYS: Record<string, string> = {
  enter: '\r',
  tab: '\t',
  esc: '\u001b',
  up: '\u001b[A',
  down: '\u001b[B',
  right: '\u001b[C',
  left: '\u001b[D',
  space: ' ',
  backspace: '\u007f',
  'ctrl-c': '\u0003',
  'ctrl-d': '\u0004',
  'ctrl-z': '\u001a',
  'ctrl-l': '\u000c',
};

export async function taskInputTool(args: Record<string, unknown>): Promise<ToolResult> {
  const taskId = typeof args.task_id === 'string' ? args.task_id.trim() : '';
  if (!taskId) return { ok: false, content: 'task_id is required', error: 'missing_id' };
  const state = await callNative<TaskOutput>('shell_task_output', { runId: taskId, since: Number.MAX_SAFE_INTEGER });
  if (state.finished)
    return { ok: false, content: `Task ${taskId} has finished; it cannot be typed into.`, error: 'finished' };
  if (!state.pty) return { ok: false, content: `Task ${taskId} has no terminal to type into.`, error: 'no_terminal' };
  const key = typeof args.key === 'string' ? args.key.toLowerCase() : '';
  if (key && !KEYS[key])
    return {
      ok: false,
      content: `Unknown key "${key}". Use one of: ${Object.keys(KEYS).join(', ')}.`,
      error: 'invalid_args',
    };
  let data = typeof args.text === 'string' ? args.text : '';
  if (key) data += KEYS[key];
  else if (args.enter !== false) data += '\r';
  const bytes = new TextEncoder().encode(data);
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  await callNative('pty_write', { runId: taskId, data: btoa(binary) });
  return {
    ok: true,
    content: `Typed into task ${taskId}. Read what it printed next with task_output(task_id: "${taskId}", wait_ms: 2000).`,
    meta: { taskId },
  };
}

export async function killTaskTool(args: Record<string, unknown>): Promise<ToolResult> {
  const taskId = typeof args.task_id === 'string' ? args.task_id.trim() : '';
  if (!taskId) return { ok: false, content: 'task_id is required', error: 'missing_id' };
  const killed = await callNative<boolean>('shell_task_kill', { runId: taskId });
  return {
    ok: true,
    content: killed ? `Task ${taskId} has been terminated.` : `Task ${taskId} is no longer running.`,
    meta: { taskId, killed: !!killed },
  };
}
