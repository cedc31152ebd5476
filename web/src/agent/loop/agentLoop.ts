/**
 * One assistant turn of the local agent: model calls, tool calls, and the draft the view streams.
 * A run is a `TurnRun` taken through its phases (prepare, steps, finish); each mode below says
 * which phases it runs.
 */
import { suspendHooks } from '../hooks';
import { compactSessionRun, compactInTurn } from './turnCompaction';
import { failRun, finishRun } from './turnFinish';
import type { LocalAgentOptions, LocalAgentResult } from './turnOptions';
import { prepareRun } from './turnPrepare';
import { TurnRun } from './turnRun';
import { canStep, runStep } from './turnStep';
import { reconcileBackgroundTasks } from './subagentBudget';
import { subagentRegistry } from './subagentRegistry';

export { closeDanglingToolCalls } from './resume';
export { NEED_WORKSPACE_TEXT } from './turnPrepare';
export { NOT_EXECUTED } from './turnStep';
export { pagesReadNote } from './turnTools';
export { STEP_LIMIT } from './turnRun';
export type { LocalAgentOptions, LocalAgentResult, SubagentRequest, SubagentRole } from './turnOptions';

export type TurnMode = 'top' | 'resume' | 'subagent' | 'reviewer' | 'compaction';

export function turnMode(options: LocalAgentOptions): TurnMode {
  if (options.settings.compactSession) return 'compaction';
  if (options.resume) return 'resume';
  if (!options.subagent) return 'top';
  return options.subagent.type === 'guardian' ? 'reviewer' : 'subagent';
}

/** The entry of each mode. */
const MODES: Record<TurnMode, (run: TurnRun) => Promise<LocalAgentResult>> = {
  /** The user's question: hooks, the user's notes and subagents join in (all keyed on `run.top`). */
  top: (run) => stepThrough(run),
  /** A stopped turn picks up its checkpoint; lost background subagents report, "compact" compacts first. */
  resume: (run) => stepThrough(run, openResumed),
  /** A `task` run for a parent turn, with its type's tools and budget. */
  subagent: (run) => stepThrough(run),
  /** The automatic reviewer: a short read-only run whose answer is a verdict. */
  reviewer: (run) => stepThrough(run),
  /** "/compact": the stored history becomes one summary, and no step runs. */
  compaction: async (run) => (await prepareRun(run)) ?? compactSessionRun(run),
};

export async function runLocalAgent(options: LocalAgentOptions): Promise<LocalAgentResult> {
  // A run with hooks off pauses them for its session (and its subagents) while it lasts.
  const releaseHooks =
    options.settings.hooksOff && !options.subagent
      ? suspendHooks(options.sessionId, options.services.hooks)
      : undefined;
  try {
    return await MODES[turnMode(options)](new TurnRun(options, runLocalAgent));
  } finally {
    releaseHooks?.();
    // Whatever the ending, the session's hold on the desktop is given back.
    try {
      options.services.releaseGuiSession?.(options.sessionId);
    } catch {
      // A failing release must not change the turn's result.
    }
  }
}

/** What a resumed run does before its first step. */
async function openResumed(run: TurnRun): Promise<void> {
  const { runtime, process, sessionId, signal } = run;
  if (run.top) {
    const registry = runtime.subagents ?? subagentRegistry;
    process.agentTools = reconcileBackgroundTasks(
      process.agentTools ?? [],
      registry,
      runtime.interjections,
      sessionId,
      run.now(),
    );
  }
  if (run.resumeMode === 'compact') {
    await compactInTurn(run, 'manual');
    if (signal?.aborted) throw signal.reason ?? new Error('aborted');
  }
}

/** Prepare, then steps while the run may step, then finish; an exception ends in `failRun`. */
async function stepThrough(run: TurnRun, open?: (run: TurnRun) => Promise<void>): Promise<LocalAgentResult> {
  const early = await prepareRun(run);
  if (early) return early;
  const { runtime, top, sessionId, signal } = run;
  // Mid-turn notes and model switches are accepted while a top-level turn runs.
  const releaseTurn = top ? runtime.interjections.listenTurn(sessionId) : () => undefined;
  const registry = runtime.subagents ?? subagentRegistry;
  try {
    if (open) await open(run);
    while (canStep(run)) {
      if ((await runStep(run)) === 'stop') break;
    }
    return finishRun(run);
  } catch (error) {
    return failRun(run, error);
  } finally {
    run.ended = true;
    releaseTurn();
    if (top && signal?.aborted) registry.abortSession(sessionId);
  }
}
