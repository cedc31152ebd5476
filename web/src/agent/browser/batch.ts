/** batch: several steps in one call, with one page change report at the end. */
import type { ToolImage, ToolResult } from '../turn';
import { browserNative } from './commands';
import { type BrowserToolContext, failed, num, str } from './context';
import { pageChangeReport } from './report';

const BATCH_LIMIT = 20;
const TAB_CHANGING = new Set('click key goto back reload new_tab close_tab select eval'.split(' '));
const SETTLING = new Set('click fill select key goto back reload'.split(' '));
const READING = new Set('snapshot text find screenshot'.split(' '));

type Runner = (args: Record<string, unknown>, context: BrowserToolContext) => Promise<ToolResult>;

const usesOldPage = (step: Record<string, unknown>) => !!str(step.ref) || num(step.x) !== undefined;

async function tabSignature(): Promise<string | undefined> {
  try {
    return (await browserNative.tabs()).map((t) => `${t.id} ${t.url}`).join('\n');
  } catch {
    return undefined;
  }
}

export async function runBrowserBatch(
  args: Record<string, unknown>,
  context: BrowserToolContext,
  run: Runner,
): Promise<ToolResult> {
  const steps = Array.isArray(args.steps) ? (args.steps as unknown[]) : [];
  if (!steps.length) return failed('batch requires steps (an array of actions).');
  if (steps.length > BATCH_LIMIT)
    return failed(`batch takes at most ${BATCH_LIMIT} steps per call; got ${steps.length}.`);
  const list = steps.map((s) => (s && typeof s === 'object' ? (s as Record<string, unknown>) : {}));
  if (list.some((s) => str(s.action)?.trim() === 'batch')) return failed('batch cannot be nested.');
  const lines: string[] = [];
  const images: ToolImage[] = [];
  let meta: Record<string, unknown> | undefined;
  let signature: string | undefined;
  let changedAfter: number | undefined;
  let settled = false;
  let last: Record<string, unknown> | undefined;
  for (let i = 0; i < list.length; i++) {
    const step = list[i]!;
    const action = str(step.action)?.trim() || 'snapshot';
    if (context.signal?.aborted) {
      lines.push(`${i + 1}. cancelled`);
      break;
    }
    if (changedAfter !== undefined && usesOldPage(step)) {
      const remaining = list.slice(i).filter(usesOldPage).length;
      lines.push(
        `(the page changed after step ${changedAfter}; ${remaining} remaining step(s) that use refs or coordinates from the old page were skipped — take a snapshot and act on the new refs)`,
      );
      break;
    }
    const changing = TAB_CHANGING.has(action);
    if (changing && signature === undefined) signature = await tabSignature();
    const result = await run(step, { ...context, quiet: true });
    last = step;
    if (SETTLING.has(action)) settled = true;
    lines.push(`${i + 1}. ${action}: ${result.content}`);
    if (result.images) images.push(...result.images);
    if (result.meta && 'browserStep' in result.meta) meta = { ...result.meta };
    if (!result.ok) {
      lines.push(`(step ${i + 1} failed; the remaining ${list.length - i - 1} step(s) were not run)`);
      return { ok: false, content: lines.join('\n'), error: 'browser_use', ...(images.length ? { images } : {}) };
    }
    if (changing) {
      const after = await tabSignature();
      if (signature !== undefined && after !== undefined && after !== signature) changedAfter = i + 1;
      signature = after;
    }
    if (action === 'snapshot') signature = undefined;
  }
  const lastAction = last ? str(last.action)?.trim() || 'snapshot' : undefined;
  if (!context.quiet && settled && lastAction && !READING.has(lastAction)) {
    const report = await pageChangeReport(str(last?.tab) || undefined);
    if (report.text) lines.push('', report.text);
    if (meta?.browserStep && typeof meta.browserStep === 'object')
      meta.browserStep = { ...meta.browserStep, added: report.added, removed: report.removed };
  }
  return { ok: true, content: lines.join('\n'), ...(images.length ? { images } : {}), ...(meta ? { meta } : {}) };
}
