/** click, fill, select, hover and scroll_into_view on a ref, and a click at a point of the screenshot. */
import type { ToolResult } from '../turn';
import { browserNative, failureText } from './commands';
import { type BrowserToolContext, done, failed, num, str, tabOf } from './context';
import { describeRef, type Locator } from './locator';
import { NO_CHANGE, runReportedAction } from './report';
import { actionSummary } from './summary';

const SURFACE = /^(canvas|iframe|video)\b/i;

export async function runElementAction(
  action: string,
  args: Record<string, unknown>,
  context: BrowserToolContext,
): Promise<ToolResult> {
  const tab = tabOf(args);
  const ref = str(args.ref)?.trim();
  if (!ref) {
    const x = num(args.x);
    const y = num(args.y);
    if (action === 'click' && x !== undefined && y !== undefined) return clickAtPoint(x, y, tab, context);
    return failed(
      `${action} requires ref (like e7). Run snapshot first to get the numbered element list.` +
        (action === 'click'
          ? ' For a spot that has no id (canvas, chart, a control that only shows on hover), click with x / y read off your last screenshot.'
          : ''),
    );
  }
  let value: string | undefined;
  if (action === 'fill') {
    value = str(args.value) ?? str(args.text);
    if (value === undefined) return failed('fill requires value (the text to enter).');
  } else if (action === 'select') value = str(args.value);
  const call = () =>
    browserNative.act({
      action,
      ref,
      ...(value !== undefined ? { value } : {}),
      ...(tab ? { tab } : {}),
    });
  if (action === 'hover' || action === 'scroll_into_view') {
    try {
      return done(actionSummary(await call()).join('\n'));
    } catch (error) {
      return failed(failureText(error));
    }
  }
  const described = context.replay ? undefined : await describeRef(ref, tab);
  const answer = await runReportedAction(call, context, tab);
  const { result, ...out } = answer;
  if (!out.ok || !result) return out;
  if (described) {
    const step: Record<string, unknown> = { action, target: described.target };
    if (action !== 'click') step.value = described.secret ? '{{password}}' : (value ?? '');
    context.services.browserMemory.record(context.sessionId, result.url_before, step);
  }
  if (action === 'click' && !context.quiet) return repeatedClickHint(out, ref, tab, context);
  return out;
}

async function repeatedClickHint(
  out: ToolResult,
  ref: string,
  tab: string | undefined,
  context: BrowserToolContext,
): Promise<ToolResult> {
  const key = `${context.sessionId}|${tab ?? ''}`;
  const lastClicked = context.services.browserMemory.lastClicked;
  if (!out.content.includes(NO_CHANGE)) {
    lastClicked.delete(key);
    return out;
  }
  if (lastClicked.get(key) !== ref) {
    lastClicked.set(key, ref);
    return out;
  }
  lastClicked.delete(key);
  try {
    const shot = await browserNative.screenshot({ ...(tab ? { tab } : {}), labels: true });
    return {
      ...out,
      content:
        out.content +
        `\n\nClicking ${ref} twice changed nothing, so here is a screenshot with element ids drawn on it. Look for an overlay or a different element that is the real target, and act on its id; if the target has no id, it is drawn on a canvas or inside a frame.`,
      images: [
        { url: `data:${shot.mime};base64,${shot.base64}`, detail: 'high', alt: '[web page screenshot omitted]' },
      ],
    };
  } catch {
    return out;
  }
}

async function clickAtPoint(
  x: number,
  y: number,
  tab: string | undefined,
  context: BrowserToolContext,
): Promise<ToolResult> {
  let hit;
  try {
    hit = await browserNative.point({ x, y, ...(tab ? { tab } : {}) });
  } catch (error) {
    return failed(`Could not locate (${x}, ${y}) on the page: ${failureText(error)}`);
  }
  if (hit.outside)
    return failed(
      `(${x}, ${y}) is outside the current viewport — the page may have scrolled since your last screenshot. Take a new screenshot and read the position again.`,
    );
  const inSurface = SURFACE.test(hit.target);
  let target: Locator | undefined;
  if (hit.ref && !context.replay && !inSurface) target = (await describeRef(hit.ref, tab))?.target;
  const line = hit.ref
    ? inSurface
      ? `The point is inside ${hit.target} (#${hit.ref}); positions inside it only work by coordinates.`
      : `The point is on ${hit.target} #${hit.ref} — act on #${hit.ref} next time instead of coordinates.`
    : 'Nothing in the page structure is under that point.';
  const answer = await runReportedAction(
    () =>
      browserNative.act({
        action: 'click',
        ...(hit.ref ? { ref: hit.ref } : {}),
        x: hit.x,
        y: hit.y,
        ...(tab ? { tab } : {}),
      }),
    context,
    tab,
    () => line,
  );
  const { result, ...out } = answer;
  if (out.ok && result && target)
    context.services.browserMemory.record(context.sessionId, result.url_before, { action: 'click', target });
  return out;
}
