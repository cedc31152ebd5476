/** ask_user_to_point: the user clicks the element in the browser; the picker reports its ref. */
import { t } from '../../core/i18n/i18n';
import type { ToolResult } from '../turn';
import { browserNative, failureText, readStatus } from './commands';
import { type BrowserToolContext, done, failed, sleep, str, tabOf } from './context';
import { readPick, startPicker, stopPicker } from './locator';

const POLL_MS = 300;
const LIMIT_MS = 180_000;

export async function askUserToPoint(args: Record<string, unknown>, context: BrowserToolContext): Promise<ToolResult> {
  const what = (str(args.reason) ?? str(args.text) ?? '').trim();
  if (!what)
    return failed(
      "ask_user_to_point requires reason: which element you need, in the user's language (it is shown to them).",
    );
  const status = await readStatus();
  if (!status?.connected) return failed('The browser is not open.');
  if (status.headless)
    return failed('The browser is headless, so the user cannot see it. Reopen it with a window first.');
  const tab = tabOf(args);
  try {
    await browserNative.front(tab ?? null);
  } catch {
    // Pointing still works when the window could not be raised.
  }
  try {
    await startPicker(t('approval:action.browser.point.tip', { what }), tab);
  } catch (error) {
    return failed(`Could not start the picker on this page: ${failureText(error)}`);
  }
  const controller = new AbortController();
  const follow = () => controller.abort();
  context.signal?.addEventListener('abort', follow, { once: true });
  if (context.signal?.aborted) controller.abort();
  const k = (part: string) => t(`approval:action.browser.point.${part}`, { what });
  let dialogCancelled = false;
  const request = context.services.approvals.actions
    .request(
      {
        kind: 'human_help',
        toolId: context.toolId ?? '',
        sessionId: context.sessionId,
        title: k('title'),
        consequence: k('consequence'),
        detail: k('detail'),
        confirmLabel: k('confirm'),
      },
      controller.signal,
    )
    .then(
      (answer) => {
        if (!answer && !controller.signal.aborted) dialogCancelled = true;
      },
      () => undefined,
    );
  try {
    const started = Date.now();
    while (!dialogCancelled && !controller.signal.aborted && Date.now() - started < LIMIT_MS) {
      const pick = await readPick(tab);
      if (pick.state === 'done' && pick.id)
        return done(
          `The user pointed at e${pick.id}: ${pick.role || 'element'}${pick.name ? ` "${pick.name}"` : ''}. Act on e${pick.id}.`,
        );
      if (pick.state === 'cancelled')
        return failed('The user pressed Esc instead of pointing. Ask what they want, or take another route.');
      await sleep(POLL_MS, controller.signal);
    }
    if (dialogCancelled)
      return failed('The user cancelled instead of pointing. Ask what they want, or take another route.');
    return failed('The user did not point at anything within 3 minutes.');
  } finally {
    controller.abort();
    context.signal?.removeEventListener('abort', follow);
    await request;
    await stopPicker(tab);
  }
}
