/**
 * Whether an action took effect and what changed since the model last read the application:
 * re-reads against the snapshot memory, the effect verdicts, bringing the target forward before
 * input, Return after a write, and the step record the conversation view shows.
 */
import type { ToolResult } from '../turn';
import { guiCommands, type GuiInputAnswer } from './commands';
import { describeUiChanges, diffTreeLines, treeReallyChanged, withReadouts, type ChangeReport } from './diff';
import { isAppGranted } from './grants';
import { normalAppName } from './names';
import { guiFailure, guiSuccess, lines, nativeFailure } from './results';
import { displayName, endsAsWord, snapshotMemoryKey, targetOfApp, type GuiTarget, type ComputerMemory } from './state';
import { activateApp } from './targets';
import type { RunningApp } from './commands';

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function diffSinceSnapshot(
  memory: ComputerMemory,
  session: string,
  target: GuiTarget,
  store = true,
): Promise<ChangeReport | null> {
  if (!displayName(target)) return null;
  const entry = memory.snapshotMemory.get(snapshotMemoryKey(session, target));
  if (!entry) return null;
  await sleep(120);
  const base = { app: target.name || undefined, pid: target.pid, ...entry.args };
  try {
    const fresh = await guiCommands.snapshot(base);
    const before = { text: entry.text, readouts: entry.readouts };
    if (store) {
      entry.text = fresh.text;
      entry.readouts = fresh.readouts;
    }
    const diff = withReadouts(diffTreeLines(before.text, fresh.text), before.readouts, fresh.readouts);
    const report: ChangeReport = { diff, text: fresh.text, readouts: fresh.readouts };
    if (diff.ratio > 0.6) report.compact = (await guiCommands.snapshot({ ...base, max_chars: 2500 })).text;
    return report;
  } catch {
    return null;
  }
}

const SLOW_APP_LOOK_MS = 600;

export async function diffAfterAction(
  memory: ComputerMemory,
  session: string,
  target: GuiTarget,
  screenChanged: boolean,
): Promise<ChangeReport | null> {
  let report = await diffSinceSnapshot(memory, session, target);
  // A repaint promises a tree change that may still be on its way. Without one the answer
  // would be "did nothing", and the model would press again: an app slow to react (a busy
  // machine) gets one longer look first.
  const pauses = screenChanged ? [250, 250] : [SLOW_APP_LOOK_MS];
  for (const pause of pauses) {
    if (!report || treeReallyChanged(report)) break;
    await sleep(pause);
    report = (await diffSinceSnapshot(memory, session, target)) ?? report;
  }
  return report;
}

/** After a submit, re-reads while the field still shows the text (a search box may take a moment). */
export async function diffAfterSubmit(
  memory: ComputerMemory,
  session: string,
  target: GuiTarget,
  text: string,
): Promise<ChangeReport | null> {
  const marker = `="${text.replace(/"/g, "'").replace(/\r?\n/g, '⏎').trim()}"`;
  const stillShows = (report: ChangeReport) =>
    report.text
      .split('\n')
      .some((line) => /^(textarea|textfield|combobox|searchfield)\b/.test(line.trimStart()) && line.includes(marker));
  await sleep(250);
  let report = await diffSinceSnapshot(memory, session, target, false);
  for (let i = 0; i < 3 && report && text.trim() !== '' && stillShows(report); i++) {
    await sleep(300);
    report = (await diffSinceSnapshot(memory, session, target, false)) ?? report;
  }
  const entry = memory.snapshotMemory.get(snapshotMemoryKey(session, target));
  if (report && entry) {
    entry.text = report.text;
    entry.readouts = report.readouts;
  }
  return report;
}

export type ReadBack = 'unchanged' | 'mismatch' | 'ok' | 'unreadable';

export function readBackState(message: string): ReadBack {
  if (message.includes('; value unchanged')) return 'unchanged';
  if (message.includes('; read back "')) return 'mismatch';
  if (message.includes('; read back ok')) return 'ok';
  return 'unreadable';
}

const WRITE_ACTIONS = new Set(['set_value', 'type_text']);

export function semanticEffect(action: string, message: string, report: ChangeReport | null): ToolResult {
  const changes = describeUiChanges(report);
  const answer = (effect: string, ok = true) =>
    ok ? guiSuccess(lines(message, effect, changes)) : guiFailure(lines(message, effect, changes), 'retry');
  if (WRITE_ACTIONS.has(action)) {
    switch (readBackState(message)) {
      case 'unchanged':
        return answer(
          'effect: suspected_noop — the field holds exactly what it held before, so **nothing was written**. Do not assume the text was entered, and do not tell the user it was. Bring the app to the front with open_app, click the field (click with its ref), then use type — some web-based fields only accept real keystrokes.',
          false,
        );
      case 'mismatch':
        return answer(
          'effect: suspected_noop — the value read back is not what you wrote; the app may have rejected or reformatted it. Check before going on.',
        );
      case 'ok':
        return answer('effect: confirmed — the value was read back from the field.');
      default:
        return answer(
          'effect: unverifiable — this field does not report its value, so the write could not be read back. Confirm with a snapshot or screenshot before relying on it.',
        );
    }
  }
  if (treeReallyChanged(report)) return answer('effect: confirmed');
  if (message.includes('; screen unchanged') && !/^(focus|scroll_into_view|show_menu)\b/.test(message))
    return answer(
      'effect: suspected_noop — neither the window nor the accessibility tree changed. Check the element is the one you meant before going on.',
    );
  if (message.includes('; screen changed') && report)
    return answer(
      'effect: unverifiable — the window repainted but the accessibility tree did not change, and a repaint alone (hover, focus ring, a scrollbar flashing) is not proof. Take a snapshot or screenshot before relying on it.',
    );
  if (report)
    return answer(
      'effect: unverifiable — the accessibility tree did not change; that is normal for some controls, so confirm with a screenshot only if the result matters.',
    );
  return answer('effect: unverifiable — no earlier snapshot of this app to compare against.');
}

export function inputEffect(
  action: string,
  answer: GuiInputAnswer,
  name: string,
  report: ChangeReport | null,
): ToolResult {
  const where = name ? `"${name}"` : 'the target window';
  const changes = describeUiChanges(report);
  const { message, changed } = answer;
  const noPixels = `the pixels of ${where} **did not change at all**`;
  const verify = 'If you expected it to change, verify with a screenshot before going further.';
  if (treeReallyChanged(report) || (changed === true && action !== 'scroll'))
    return guiSuccess(lines(message, `effect: confirmed — the UI of ${where} changed.`, changes));
  if (changed === true)
    return guiSuccess(
      lines(
        message,
        'effect: unverifiable — the window repainted but nothing in the accessibility tree moved, so it may not have scrolled (a scrollbar flashes even at the end of a list). Check the list position or take a screenshot if it matters.',
        changes,
      ),
    );
  if (changed === null || changed === undefined)
    return guiSuccess(
      lines(
        message,
        'effect: unverifiable — no capture of the target window was available. Synthetic events carry no delivery receipt, so do not treat "the call succeeded" as "the action succeeded"; confirm with a screenshot before concluding.',
        changes,
      ),
    );
  if (action === 'key')
    return guiSuccess(
      lines(
        message,
        `effect: unverifiable — ${noPixels}. Some shortcuts change nothing visible (copy, Escape with nothing open); if you expected a visible change, verify with a screenshot or snapshot before going further.`,
        changes,
      ),
    );
  if (action === 'scroll')
    return guiSuccess(
      lines(
        message,
        `effect: suspected_noop — ${noPixels}: nothing scrolled. The list may already be at its end, or the point is not over a scrollable area (pass the ref of an element inside the list).`,
        verify,
        changes,
      ),
    );
  const noop = `effect: suspected_noop — ${noPixels}, so it almost certainly did not take effect. The most common cause is that the previous click missed (a few pixels off lands outside the control), so nothing has input focus.`;
  if (action === 'type')
    return guiFailure(
      lines(
        message,
        noop,
        'Do not assume the text was entered, and certainly do not tell the user it was "filled in". Click the field first — click with its ref if it is in the tree, otherwise take a screenshot (use region to zoom in on small controls) and click its centre — then retry.',
      ),
      'retry',
    );
  return guiSuccess(lines(message, noop, verify, changes));
}

function isTheTarget(app: RunningApp, target: GuiTarget, match: string, pid: number | undefined): boolean {
  if (pid !== undefined) return app.pid === pid;
  if (!match) return false;
  return targetOfApp(app).aliases.some(
    (alias) => alias === match || (alias.endsWith(match) && endsAsWord(alias, match)),
  );
}

const FOREGROUND_POLLS = 30;

/** Brings the target to the front before input; never sends input itself. */
export async function ensureForeground(
  memory: ComputerMemory,
  session: string,
  target: GuiTarget,
  nameToMatch?: string,
): Promise<ToolResult> {
  const given = nameToMatch?.trim();
  const match = normalAppName(given || target.name);
  const missKey = `${session}\n${displayName(target)}`;
  const misses = memory.sessionState(session).foregroundMisses;
  let pid = target.pid;
  const front = async () => (await memory.listRunningApps(true)).find((app) => app.foreground) ?? null;
  const first = await front();
  if (first && isTheTarget(first, target, match, pid)) {
    misses.delete(missKey);
    return guiSuccess(`"${first.name}" is already in the foreground`);
  }
  const activation = await activateApp(memory, session, given || target.name || null, target.pid);
  if (!activation.result.ok) return activation.result;
  const activated = activation.activatedName || displayName(target);
  if (activation.hidden)
    return guiFailure(
      `"${activated}" is the active app now, but none of its windows is on screen (another desktop, or no window open), so the input would land on whatever is there instead. Nothing was sent. Ask the user to show its window, then try again.`,
      'ask_user',
    );
  if (target.pid === undefined && activation.target?.pid !== undefined) {
    const resolved = activation.target;
    if (!isAppGranted(memory, session, resolved.name, resolved.pid, resolved.aliases))
      return guiFailure(
        `"${given || target.name}" resolved to "${activated}", which is not among the apps granted in this session. Nothing was sent. Use the exact name or pid that apps reports, or add it with request_access.`,
        'request_access',
      );
    pid = resolved.pid;
  }
  let foreground: RunningApp | null = null;
  for (let i = 0; i <= FOREGROUND_POLLS; i++) {
    foreground = await front();
    if (foreground && isTheTarget(foreground, target, match, pid)) {
      misses.delete(missKey);
      return guiSuccess(activation.result.content);
    }
    if (i < FOREGROUND_POLLS) await sleep(50);
  }
  if (!foreground) return guiSuccess(activation.result.content);
  const base = `"${activated}" did not come to the front within 1500 ms (the foreground app is "${foreground.name}"), so the input would have gone to the wrong window. Nothing was sent.`;
  if (misses.has(missKey))
    return guiFailure(
      `${base} This happened again after bringing it forward; the app keeps losing the foreground. Tell the user what you were doing and ask them to bring "${activated}" to the front.`,
      'ask_user',
    );
  misses.add(missKey);
  return guiFailure(`${base} Call open_app on it and try again.`, 'retry');
}

/**
 * Return after a write. The field written through the accessibility layer need not hold the
 * keyboard focus, and Return elsewhere would press whatever button has it: the field is focused first.
 */
export async function pressReturn(
  memory: ComputerMemory,
  target: GuiTarget,
  session: string,
  ref?: string,
): Promise<ToolResult> {
  const refusal = memory.claimMachine(session);
  if (refusal) return guiFailure(refusal, 'ask_user');
  const front = await ensureForeground(memory, session, target);
  if (!front.ok) return front;
  try {
    if (ref) await guiCommands.act({ ref, action: 'focus', verify: false });
    await guiCommands.input({
      action: 'key',
      text: 'Return',
      app: target.name || undefined,
      pid: target.pid,
      verify: false,
    });
  } catch (error) {
    return nativeFailure(error);
  }
  return guiSuccess('pressed Return');
}

const EFFECT = /effect: (confirmed|unverifiable|suspected_noop)/;
const THUMB_RETRY_MS = 250;

/**
 * A small picture of the target's window, or null. The window is looked up on the desktop's
 * accessibility bus, which a busy machine can leave unanswered once: one more try follows.
 */
async function windowThumb(target: GuiTarget): Promise<string | null> {
  for (let attempt = 0; ; attempt++) {
    try {
      const thumb = await guiCommands.thumb({ app: target.name || undefined, pid: target.pid });
      if (typeof thumb === 'string' && thumb) return thumb;
    } catch {
      // no picture this time
    }
    if (attempt > 0) return null;
    await sleep(THUMB_RETRY_MS);
  }
}

/** Adds the step record (and a thumbnail of the window) that the conversation view shows. */
export async function attachGuiStep(
  result: ToolResult,
  action: string,
  target: GuiTarget,
  label?: string,
): Promise<ToolResult> {
  const app = displayName(target);
  if (!app) return result;
  const step: Record<string, unknown> = { app, action };
  if (label) step.target = label.slice(0, 40);
  const effect = EFFECT.exec(result.content)?.[1];
  if (effect) step.effect = effect;
  const thumb = await windowThumb(target);
  const meta: Record<string, unknown> = { ...(result.meta ?? {}), guiStep: step };
  if (thumb) meta.guiThumb = `data:image/jpeg;base64,${thumb}`;
  return { ...result, meta };
}
