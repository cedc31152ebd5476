/** batch: several steps in one call, checked as a whole before any runs. */
import type { ToolImage, ToolResult } from '../turn';
import type { ToolContext } from '../tools/context';
import { runComputerAction, unknownActionText } from './actions';
import { GUI_ERROR, guiFailure } from './results';
import { ALL_ACTIONS, POINTER_ACTIONS, isSemantic, num, str } from './targets';

export const MAX_BATCH_STEPS = 20;
const SETUP_ACTIONS = new Set(['probe', 'apps', 'request_access', 'release']);

const has = (value: unknown) => (typeof value === 'string' ? value !== '' : value !== undefined && value !== null);

/** The first problem of a step, or null. */
export function checkBatchStep(step: unknown): string | null {
  const record = step && typeof step === 'object' ? (step as Record<string, unknown>) : {};
  const action = str(record.action)?.trim();
  if (!action) return 'missing action';
  if (action === 'batch') return 'batch cannot be nested';
  if (!(ALL_ACTIONS as readonly string[]).includes(action)) return unknownActionText(action);
  if (SETUP_ACTIONS.has(action)) return `${action} cannot run inside a batch`;
  const text = has(record.text) || has(record.value);
  if (isSemantic(action) && !has(record.ref)) return `${action} requires ref (like e12)`;
  if (action === 'set_value' && !text) return 'set_value requires value';
  if (action === 'type_text' && !text) return 'type_text requires text';
  if (action === 'type' && !text) return 'type requires text';
  if (action === 'key' && !text) return 'key requires text, e.g. "ctrl+a" or "Return"';
  const point = num(record.x) !== undefined && num(record.y) !== undefined;
  if (POINTER_ACTIONS.has(action) && action !== 'scroll' && !point && !has(record.ref))
    return `${action} requires ref (an element from the tree) or x and y (pixels on a screenshot)`;
  if (action === 'drag' && !(point && num(record.x2) !== undefined && num(record.y2) !== undefined))
    return 'drag requires x, y, x2 and y2';
  if (action === 'open_app' && !has(record.app) && num(record.pid) === undefined) return 'open_app requires app or pid';
  return null;
}

export async function runComputerBatch(
  args: Record<string, unknown>,
  session: string,
  context: ToolContext,
): Promise<ToolResult> {
  const steps = Array.isArray(args.steps) ? args.steps : [];
  if (steps.length === 0) return guiFailure('batch requires steps (an array of actions).', 'retry');
  if (steps.length > MAX_BATCH_STEPS)
    return guiFailure(`batch takes at most ${MAX_BATCH_STEPS} steps per call; got ${steps.length}.`, 'retry');
  const problems = steps
    .map((step, i) => [i + 1, checkBatchStep(step)] as const)
    .filter((entry): entry is readonly [number, string] => entry[1] !== null);
  if (problems.length > 0)
    return guiFailure(
      `Nothing was sent: the batch was not run because ${problems.map(([i, p]) => `step ${i}: ${p}`).join('; ')}. Fix ${problems.length > 1 ? 'those steps' : 'that step'} and send the whole batch again.`,
      'retry',
    );
  const out: string[] = [];
  const images: ToolImage[] = [];
  let meta: Record<string, unknown> | undefined;
  for (let i = 0; i < steps.length; i++) {
    if (context.signal?.aborted) {
      out.push(`${i + 1}. cancelled`);
      break;
    }
    const step = { ...(steps[i] as Record<string, unknown>) };
    if (!has(step.app) && num(step.pid) === undefined) {
      if (has(args.app)) step.app = args.app;
      if (num(args.pid) !== undefined) step.pid = args.pid;
    }
    const action = str(step.action)!.trim();
    const result = await runComputerAction(action, step, session, context, i < steps.length - 1);
    out.push(`${i + 1}. ${action}: ${result.content}`);
    if (result.images) images.push(...result.images);
    if (result.meta?.guiStep) meta = result.meta;
    if (!result.ok) {
      out.push(`(step ${i + 1} failed; the remaining ${steps.length - i - 1} step(s) were not run)`);
      return { ok: false, content: out.join('\n'), ...(images.length ? { images } : {}), error: GUI_ERROR };
    }
  }
  return {
    ok: true,
    content: out.join('\n'),
    ...(images.length ? { images } : {}),
    ...(meta ? { meta } : {}),
  };
}
