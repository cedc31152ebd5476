/** run_shell: policy, authorisation, the native run, and a result the model can act on. */
import { callNative } from '../../core/host/callNative';
import { listen, type Unlisten } from '../../core/shell/events';
import { isAbsolutePath, isSameOrInside } from '../../core/workspace/paths';
import { leadingCdDir, multiRootCwdProblem } from '../../core/workspace/workspaces';
import type { ToolArtifact, ToolResult } from '../turn';
import { isSandboxDenial, shellErrorSummary } from '../approvals/shellErrorSummary';
import type { ShellAssessment } from '../approvals/shellGate';
import type { RiskLevel } from '../approvals/risk';
import { joinPath, workspaceFileSize } from './bridge';
import { requireSessionWorkspace, type AgentWorkspace, type ToolContext } from './context';
import { localNetworkCheck, localNetworkNote } from './localNetworkCheck';
import { artifactKindOf, lastSegment } from './workspaceHelpers';

export interface ShellRunResult {
  stdout: string;
  stderr: string;
  exitCode: number | null;
  backgroundRunId?: string | null;
  durationMs: number;
  truncated: boolean;
  outputPath?: string | null;
  stdoutBytes: number;
  stderrBytes: number;
  stdoutClipped?: boolean;
  stderrClipped?: boolean;
  timedOut: boolean;
  shell: string;
  cwd: string;
  risk: RiskLevel;
  sandboxed: boolean;
  pty?: boolean;
  terminalId?: string;
}

const SIMPLE_COMMANDS = new Set(['grep', 'rg', 'find', 'diff', 'test', '[']);

function stripWord(word: string): string {
  const unquoted = word.replace(/^["']|["']$/g, '');
  const parts = unquoted.split('/');
  return parts[parts.length - 1] ?? unquoted;
}

/** Exit 1 of a lone search, diff or test command means "no match", not failure. */
export function exitOneMeansNoMatch(command: string, exitCode: number | null): boolean {
  if (exitCode === 0) return true;
  if (exitCode !== 1) return false;
  if (/[|&;\n`<>]|\$\(/.test(command)) return false;
  const words = command.trim().split(/\s+/);
  let i = 0;
  while (i < words.length && /^[A-Za-z_][A-Za-z0-9_]*=/.test(words[i]!)) i += 1;
  const first = stripWord(words[i] ?? '');
  if (SIMPLE_COMMANDS.has(first)) return true;
  if (first !== 'git') return false;
  i += 1;
  while (i < words.length && words[i]!.startsWith('-')) {
    i += words[i] === '-C' || words[i] === '-c' ? 2 : 1;
  }
  return words[i] === 'diff' || words[i] === 'grep';
}

export interface ShellOutcome {
  ok: boolean;
  commandOk: boolean;
  exitNonZero: boolean;
  exitOneAsOk: boolean;
  cancelled: boolean;
  handedOff: boolean;
  phase: 'background' | 'cancelled' | 'run_failed' | 'exit_nonzero' | 'done';
}

export function classifyShellOutcome(command: string, run: ShellRunResult, aborted: boolean): ShellOutcome {
  const base = { exitNonZero: false, exitOneAsOk: false, cancelled: false, handedOff: false };
  if (run.backgroundRunId) return { ...base, ok: true, commandOk: true, handedOff: true, phase: 'background' };
  const commandOk = exitOneMeansNoMatch(command, run.exitCode);
  if (aborted && !commandOk) return { ...base, ok: false, commandOk, cancelled: true, phase: 'cancelled' };
  if (run.timedOut) return { ...base, ok: false, commandOk, phase: 'run_failed' };
  return {
    ...base,
    ok: true,
    commandOk,
    exitNonZero: !commandOk,
    exitOneAsOk: commandOk && run.exitCode === 1,
    phase: commandOk ? 'done' : 'exit_nonzero',
  };
}

function cutStream(text: string, share: number, ok: boolean): { text: string; cut: boolean } {
  if (text.length <= share) return { text, cut: false };
  if (share === 0) return { text: '', cut: true };
  if (ok)
    return {
      text: `${text.slice(0, share)}\n\n[… ${text.length - share} more characters omitted; see the full output file]`,
      cut: true,
    };
  const head = Math.floor(share / 3);
  const tail = share - head;
  return {
    text: `${text.slice(0, head)}\n\n[… ${text.length - share} characters omitted from the middle …]\n\n${text.slice(text.length - tail)}`,
    cut: true,
  };
}

export function excerptShellOutput(
  run: ShellRunResult,
  ok: boolean,
): { stdout: string; stderr: string; cut: boolean; note?: string } {
  const budget = ok ? 30000 : 10000;
  const stderrShare = Math.min(run.stderr.length, Math.max(1000, Math.floor(budget / 2)));
  const stdoutShare = budget - stderrShare;
  const out = cutStream(run.stdout, stdoutShare, ok);
  const err = cutStream(run.stderr, stderrShare, ok);
  const cut = out.cut || err.cut;
  if (!cut && !run.stdoutClipped && !run.stderrClipped) return { stdout: out.text, stderr: err.text, cut };
  const notes = [
    `Output was ${run.stdoutBytes + run.stderrBytes} bytes total (stdout ${run.stdoutBytes}, stderr ${run.stderrBytes}); you are seeing at most ${budget} characters of it.`,
  ];
  if (!ok)
    notes.push(
      'Because the command did not exit 0 (or did not finish), the **end** of the output is preserved — that is where build and test errors normally are.',
    );
  if (run.outputPath) {
    notes.push(
      `The complete output is saved at ${run.outputPath} — read or grep that file if you need a part you cannot see here. Do not re-run the command just to see the output again.`,
    );
  }
  return { stdout: out.text, stderr: err.text, cut, note: notes.join(' ') };
}

function exitText(code: number | null): string {
  if (code === null || code === undefined) return 'No exit code';
  return code < 0 ? 'Killed by a signal' : `exit ${code}`;
}

const EXIT_ONE_WORDS: Record<string, string> = {
  diff: 'differences found',
  test: 'condition false',
  '[': 'condition false',
};

async function collectDeclaredOutputs(
  outputs: unknown,
  workspace: AgentWorkspace,
  cwdAbs: string | undefined,
): Promise<ToolArtifact[]> {
  if (!Array.isArray(outputs)) return [];
  const seen = new Set<string>();
  const artifacts: ToolArtifact[] = [];
  const multi = workspace.roots.length > 1;
  for (const raw of outputs.slice(0, 20)) {
    const entry = String(raw ?? '')
      .trim()
      .replace(/^["'`]+|["'`]+$/g, '');
    if (!entry || entry.includes('..') || entry.startsWith('~') || seen.has(entry)) continue;
    seen.add(entry);
    let absolute: string;
    if (isAbsolutePath(entry)) {
      if (multi && !workspace.roots.some((r) => isSameOrInside(r.path, entry))) continue;
      absolute = entry;
    } else {
      const base = multi
        ? workspace.roots.find((r) => cwdAbs && isSameOrInside(r.path, cwdAbs))?.path
        : workspace.roots[0]!.path;
      if (!base) continue;
      absolute = joinPath(base, entry);
    }
    const bytes = await workspaceFileSize(absolute);
    if (!bytes) continue;
    artifacts.push({
      path: absolute,
      filename: lastSegment(entry),
      relPath: multi ? absolute : entry,
      bytes,
      kind: artifactKindOf(entry),
    });
  }
  return artifacts;
}

/** How much of a piped run's live output the card keeps: its last characters. */
export const LIVE_OUTPUT_KEEP = 8000;
const LIVE_OUTPUT_EVERY_MS = 150;

/**
 * Follows the "shell://output" chunks of one piped run and hands their last
 * `LIVE_OUTPUT_KEEP` characters to the tool card while the call runs; both streams go into one
 * text, in arrival order. Updates are spaced out so that a chatty command does not re-render the
 * turn for every read. Without the shell's events the card simply waits for the answer.
 */
export async function followLiveOutput(runId: string, show: (text: string) => void): Promise<() => void> {
  let text = '';
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;
  const flush = () => {
    timer = undefined;
    if (!stopped) show(text);
  };
  let unlisten: Unlisten | undefined;
  try {
    unlisten = await listen<{ runId?: unknown; chunk?: unknown }>('shell://output', (event) => {
      const payload = event.payload;
      if (stopped || !payload || payload.runId !== runId || typeof payload.chunk !== 'string') return;
      text = (text + payload.chunk).slice(-LIVE_OUTPUT_KEEP);
      timer ??= setTimeout(flush, LIVE_OUTPUT_EVERY_MS);
    });
  } catch {
    unlisten = undefined;
  }
  return () => {
    stopped = true;
    if (timer !== undefined) clearTimeout(timer);
    unlisten?.();
  };
}

function randomBase36(length: number): string {
  let out = '';
  while (out.length < length) out += Math.random().toString(36).slice(2);
  return out.slice(0, length);
}

export async function runShellTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const command = String(args.command ?? '').trim();
  if (!command) return { ok: false, content: 'command is empty', error: 'empty' };
  const workspace = await requireSessionWorkspace(context);
  const requested =
    args.cwd !== undefined && args.cwd !== null && String(args.cwd).trim() !== ''
      ? String(args.cwd).trim()
      : leadingCdDir(command);
  const problem = multiRootCwdProblem({ id: workspace.id, roots: workspace.roots }, 'run_shell', requested);
  if (problem) return { ok: false, content: problem, error: 'cwd_required' };
  const root = workspace.roots[0]!.path;
  const roots = workspace.roots.map((r) => r.path);
  const sandbox = { mode: workspace.security.sandboxMode, readScope: workspace.security.readScope };
  const cwd = requested ?? '.';
  const env: Record<string, string> = {};
  if (args.env && typeof args.env === 'object')
    for (const [k, v] of Object.entries(args.env as Record<string, unknown>)) env[k] = String(v);
  const hookEnv = context.services.sessionHookEnv(context.sessionId);
  const policy = await callNative<ShellAssessment>('shell_policy', {
    command,
    workspace: root,
    roots,
    cwd,
    env,
    sandbox,
  });
  if (context.signal?.aborted) return { ok: false, content: 'Cancelled', error: 'aborted' };
  const gate = context.services.approvals.shell;
  const authorize = (p: ShellAssessment, origin: 'policy' | 'denied') =>
    gate.authorize({
      policy: p,
      workspace,
      cwd,
      command,
      sessionId: context.sessionId,
      toolId: context.toolId ?? '',
      origin,
      ...(context.signal ? { signal: context.signal } : {}),
      ...(context.hookApproval ? { hookApproval: context.hookApproval } : {}),
    });
  const auth = await authorize(policy, 'policy');
  if (!auth.allowed)
    return {
      ok: false,
      content: auth.message,
      error: 'unauthorized',
      meta: { phase: 'unauthorized', risk: policy.risk, reason: policy.reason },
    };
  const run = async (approvedRisk: RiskLevel): Promise<ShellRunResult> => {
    const runId = `shell-${context.sessionId || 'session'}-${context.services.now()}-${randomBase36(5)}`;
    const onAbort = () => void callNative('shell_cancel', { runId }).catch(() => undefined);
    context.signal?.addEventListener('abort', onAbort, { once: true });
    const toolId = context.toolId;
    const stopLive = toolId
      ? await followLiveOutput(runId, (text) => context.onToolMeta(toolId, { liveOutput: text }))
      : undefined;
    try {
      const request: Record<string, unknown> = {
        runId,
        command,
        sandbox,
        workspace: root,
        roots,
        cwd,
        env,
        approvedRisk,
        sessionId: context.sessionId,
      };
      if (Object.keys(hookEnv).length) request.hookEnv = hookEnv;
      const timeout = Number(args.timeout_ms);
      if (args.timeout_ms !== undefined && Number.isFinite(timeout) && timeout >= 0)
        request.timeoutMs = Math.floor(timeout);
      return await callNative<ShellRunResult>('run_shell', request);
    } finally {
      context.signal?.removeEventListener('abort', onAbort);
      if (stopLive) {
        stopLive();
        // The answer carries the output; the live copy is not kept with the call.
        context.onToolMeta(toolId!, { liveOutput: undefined });
      }
    }
  };
  let result = await run(auth.approvedRisk);
  const stream = () => (result.pty ? result.stdout : result.stderr);
  if (
    !result.timedOut &&
    result.exitCode !== 0 &&
    result.sandboxed !== false &&
    (auth.approvedRisk === 'read' || auth.approvedRisk === 'write') &&
    isSandboxDenial(stream()) &&
    !context.signal?.aborted
  ) {
    const lines = stream().split(/\r?\n/);
    const line = (lines.find((l) => isSandboxDenial(l)) ?? lines[0] ?? '').slice(0, 200) || 'File access was denied';
    const retry = await authorize(
      {
        ...policy,
        risk: 'escalated',
        reason: 'The sandbox blocked a location this command needs to access',
        reasonCode: 'sandboxDenied',
        hits: [line],
      },
      'denied',
    );
    if (retry.allowed) result = await run(retry.approvedRisk);
  }
  const outcome = classifyShellOutcome(command, result, !!context.signal?.aborted);
  const excerpt = excerptShellOutput(result, outcome.commandOk && !outcome.handedOff);
  const record: Record<string, unknown> = {
    stdout: excerpt.stdout,
    stderr: excerpt.stderr,
    exitCode: result.exitCode,
    durationMs: result.durationMs,
    truncated: !!result.truncated || excerpt.cut,
  };
  if (excerpt.note) record.outputNote = excerpt.note;
  if (result.outputPath) record.outputPath = result.outputPath;
  Object.assign(record, {
    stdoutBytes: result.stdoutBytes,
    stderrBytes: result.stderrBytes,
    timedOut: result.timedOut,
    shell: result.shell,
    cwd: result.cwd,
    risk: result.risk,
    sandboxed: result.sandboxed,
    backgroundRunId: result.backgroundRunId ?? null,
  });
  if (result.pty) {
    record.pty = true;
    if (result.terminalId) record.terminalId = result.terminalId;
  }
  record.phase = outcome.phase;
  if (outcome.cancelled) record.cancelled = true;
  const summaryStream = result.pty ? excerpt.stdout : excerpt.stderr;
  if (outcome.exitOneAsOk) {
    const first = stripWord(
      command
        .trim()
        .split(/\s+/)
        .find((w) => !/^[A-Za-z_][A-Za-z0-9_]*=/.test(w)) ?? '',
    );
    record.exitNote = `exit 1 for this command means "${EXIT_ONE_WORDS[first] ?? (first === 'git' && /\bdiff\b/.test(command) ? 'differences found' : 'no match')}", not a failure. Treat it as a result, not an error.`;
  } else if (outcome.exitNonZero) {
    record.exitSummary = shellErrorSummary(summaryStream, result.exitCode);
    record.exitNote = `The command finished with ${exitText(result.exitCode)}. This is the command's own result, not a tool error: read stdout/stderr above and decide whether to fix the command and rerun (at most twice), or whether the non-zero exit is expected here and you can move on.`;
  }
  if (!outcome.cancelled) {
    const blocked = await localNetworkCheck(
      `${result.stdout}\n${result.stderr}`,
      command,
      {
        unattended: !!context.unattended,
        sessionId: context.sessionId,
        ...(context.signal ? { signal: context.signal } : {}),
      },
      context.services.localNetwork,
    );
    if (blocked) {
      record.localNetwork = blocked.granted ? 'granted' : 'denied';
      record.localNetworkNote = localNetworkNote(blocked);
    }
  }
  let artifacts: ToolArtifact[] = [];
  if (outcome.commandOk && !outcome.handedOff) {
    const cwdAbs = isAbsolutePath(cwd) ? cwd : joinPath(root, cwd);
    artifacts = await collectDeclaredOutputs(args.outputs, workspace, cwdAbs);
    for (const artifact of artifacts) context.onArtifact(artifact);
  }
  const toolResult: ToolResult = { ok: outcome.ok, content: JSON.stringify(record), meta: record };
  if (!outcome.ok)
    toolResult.error = outcome.cancelled
      ? 'Cancelled: the user pressed stop and the command was interrupted'
      : shellErrorSummary(summaryStream, result.exitCode);
  if (artifacts[0]) toolResult.artifact = artifacts[0];
  return toolResult;
}

/** A failed run_shell that a corrected command might fix (not a refusal, not a stop). */
export function isRepairableShellFailure(result: ToolResult): boolean {
  if (
    result.error === 'unauthorized' ||
    result.error === 'aborted' ||
    result.error === 'hook_denied' ||
    result.error === 'cwd_required'
  )
    return false;
  if (result.error === 'USER_REJECTED' || /^USER_REJECTED|^APPROVAL_REQUIRED|^SANDBOX_DENIED/.test(result.error ?? ''))
    return false;
  const phase = result.meta?.phase;
  if (phase === 'cancelled' || phase === 'background' || phase === 'unauthorized') return false;
  return !result.ok;
}
