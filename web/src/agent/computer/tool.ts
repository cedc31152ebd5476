/**
 * The computer_use entry: remote refusal, argument clean-up, the failure brake, the action budget,
 * the failure accounting and the single-step tip; and the ends of a turn and of a session's control.
 */
import type { ToolResult } from '../turn';
import type { ToolContext } from '../tools/context';
import { deliveryPlan, requestScreenAccess } from './access';
import { runComputerAction } from './actions';
import { runComputerBatch } from './batch';
import { dropTurnGrants } from './grants';
import { appsReport, probeReport } from './observe';
import { askPause } from './prompts';
import { guiFailure, guiSuccess } from './results';
import { computerSessionKey, type ComputerMemory } from './state';
import { isActing } from './targets';

export const FAILURE_BRAKE = 3;
export const ACTION_BUDGET = 200;

function normaliseStep(args: Record<string, unknown>): Record<string, unknown> {
  const out = { ...args };
  if (typeof out.ref === 'string') out.ref = out.ref.trim().replace(/^#/, '');
  if (out.action === 'key' && !(typeof out.text === 'string' && out.text) && typeof out.key === 'string')
    out.text = out.key;
  return out;
}

export function normaliseArgs(args: Record<string, unknown>): Record<string, unknown> {
  const out = normaliseStep(args);
  if (Array.isArray(out.steps))
    out.steps = out.steps.map((step) =>
      step && typeof step === 'object' ? normaliseStep(step as Record<string, unknown>) : step,
    );
  return out;
}

/** A refusal's first line with refs and numbers generalised. */
export function refusalSignature(content: string): string {
  const first = content.split('\n')[0] ?? '';
  return first
    .replace(/#?\be\d+\b/g, 'eN')
    .replace(/-?\d+(?:\.\d+)?/g, 'N')
    .slice(0, 160);
}

const NOT_COUNTED = [
  /\bis stale\b/,
  /element behind e\d+ changed/,
  /not found: no snapshot has been taken/,
  /requires ref \(like e\d+\)/,
];
const PRE_SEND_HINT = /^next: (retry|observe|request_access)\b/m;
const COUNTED_ACTIONS = (action: string) =>
  action === 'batch' ||
  action === 'snapshot' ||
  action === 'screenshot' ||
  (isActing(action) && !['open_app', 'wait', 'wait_for', 'move', 'hover', 'scroll_into_view'].includes(action));

export async function runComputerUse(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const memory = context.services.computerMemory;
  if (!context.services.computer.current().desktop.drivenByTools)
    return guiFailure(
      'The GUI cannot be controlled in remote-execution mode: "whose screen to control" has no clear answer there. Use it in a local session.',
      'other_route',
    );
  const session = computerSessionKey(context.sessionId);
  const clean = normaliseArgs(args);
  const action = (typeof clean.action === 'string' ? clean.action.trim() : '') || 'snapshot';
  if (action === 'probe') return probeReport(memory);
  if (action === 'apps') return appsReport(memory);
  if (action === 'request_access') {
    const canDelegate = !!context.runSubagent && context.availableTools.includes('task');
    return requestScreenAccess(clean, session, context, {
      plan: deliveryPlan(clean.planned_actions, canDelegate),
      callerId: context.sessionId || session,
    });
  }
  if (action === 'release') {
    releaseScreenControl(memory, session);
    return guiSuccess("Released screen control and this session's app grants.");
  }

  const state = memory.sessionState(session);
  const turn = memory.turnState(context.turnId || session, session);
  if (state.failureStreak >= FAILURE_BRAKE) {
    if (!(await askPause(context, session, 'failures', FAILURE_BRAKE, state.lastFailure)))
      return guiFailure(
        `computer_use has failed ${FAILURE_BRAKE} times in a row and the user chose to stop at the pause prompt; stop retrying the same thing with different parameters.\n` +
          "This brake stops **the same action hitting the same wall repeatedly**; it does not mean give up: if there is a route with a different mechanism that does not produce the effect that was just refused (for example opening the page or file with run_shell's `xdg-open` instead of clicking and typing on the user's behalf), that is not a workaround — call release first, then start over along the new route.\n" +
          'What is actually forbidden is **the same effect in a different skin**: driving the keyboard with xdotool, ydotool or osascript, writing your own program to read the screen — that sidesteps the approval dialog and the tier limits to do the very thing the user did not agree to.\n' +
          'If there really is no other route, tell the user what you were trying to do, what you tried and the errors you saw, and ask how to proceed.',
        'stop',
      );
    state.failureStreak = 0;
    turn.refusalCounts.clear();
  }
  let count = turn.actionCount;
  if (count >= ACTION_BUDGET) {
    if (!(await askPause(context, session, 'budget', count, state.lastFailure)))
      return guiFailure(
        `This turn has already made ${count} UI actions without reaching a result and the user chose to stop at the pause prompt.\n` +
          'Tell the user three things: **how far you got**, **which specific control or state you are stuck on**, and **how you intend to continue** (or that a couple of clicks from them would be faster). Then wait for their reply.\n' +
          'This is not a failure and needs no apology.',
        'stop',
      );
    count = 0;
  }
  const cost = action === 'batch' ? Math.max(1, Array.isArray(clean.steps) ? clean.steps.length : 0) : 1;
  turn.actionCount = count + cost;

  let result =
    action === 'batch'
      ? await runComputerBatch(clean, session, context)
      : await runComputerAction(action, clean, session, context, false);

  if (COUNTED_ACTIONS(action)) {
    if (result.ok) state.failureStreak = 0;
    else if (NOT_COUNTED.some((re) => re.test(result.content))) {
      // A stale reference is the normal cost of a changing UI, not a wall.
    } else if (result.content.includes('Nothing was sent') && PRE_SEND_HINT.test(result.content)) {
      const signature = refusalSignature(result.content);
      const seen = (turn.refusalCounts.get(signature) ?? 0) + 1;
      turn.refusalCounts.set(signature, seen);
      if (seen >= FAILURE_BRAKE) {
        state.failureStreak = FAILURE_BRAKE;
        state.lastFailure = result.content;
      }
    } else {
      state.failureStreak += 1;
      state.lastFailure = result.content;
    }
  }
  if (action === 'batch') state.singleStepCount = 0;
  else if (result.ok && isActing(action)) {
    state.singleStepCount += 1;
    const n = state.singleStepCount;
    if (n === 3 || (n > 3 && (n - 3) % 5 === 0)) {
      let tip = `Tip: that was ${n} single-step calls in a row, and each one is a separate model round trip. When you can predict the next few steps (press a field, type with submit: true, press the next field…), send them as one batch.`;
      if (!context.sessionId.includes('#sub-'))
        tip +=
          ' If many steps remain, hand the rest to task with subagent_type="gui" in one go (it runs on a faster model).';
      result = { ...result, content: `${result.content}\n${tip}` };
    }
  }
  return result;
}

/** The release action: the claims, grants and memory of the session go; always-allowed apps stay. */
export function releaseScreenControl(memory: ComputerMemory, session: string): void {
  memory.releaseClaims(session);
  memory.forgetSession(session);
  memory.forgetSnapshotMemory(session);
}

/**
 * The end of a run: its claims, this-turn grants and per-turn counters go; conversation grants,
 * typing upgrades, the snapshot memory, the failure streak and the latest frame stay. A subagent's
 * end leaves its parent's state alone.
 */
export function endComputerTurn(memory: ComputerMemory, sessionId: string): void {
  if (!sessionId || sessionId.includes('#')) return;
  const session = computerSessionKey(sessionId);
  memory.releaseClaims(session);
  dropTurnGrants(memory, session);
  memory.forgetTurnsOf(session);
  memory.sessionState(session).singleStepCount = 0;
}
