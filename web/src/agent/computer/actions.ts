/** One action after the entry checks: the gates in order, then the dispatch to its commands. */
import { hasNativeErrorCode } from '../../core/host/nativeError';
import type { ToolResult } from '../turn';
import type { ToolContext } from '../tools/context';
import { guiCommands, type GuiElementInfo, type GuiInputAnswer } from './commands';
import { confirmDangerousControl } from './danger';
import {
  attachGuiStep,
  diffAfterAction,
  diffAfterSubmit,
  diffSinceSnapshot,
  ensureForeground,
  inputEffect,
  pressReturn,
  readBackState,
  semanticEffect,
} from './effects';
import { checkTier, grantApp, grantedAppsText, hasAnyGrant, isAppGranted, isTargetGranted } from './grants';
import { isAuthPromptApp, normalAppName } from './names';
import { readGuiSnapshot, takeGuiScreenshot, waitForElement } from './observe';
import { askLaunch } from './prompts';
import { guiFailure, guiSuccess, nativeFailure, rejectionText } from './results';
import { displayName, isIdentified, targetOfApp, type GuiTarget } from './state';
import {
  ALL_ACTIONS,
  POINTER_ACTIONS,
  activateApp,
  guiAllowSelf,
  hasPoint,
  isActing,
  isInput,
  isOwnWindow,
  isSemantic,
  num,
  resolveActionTarget,
  str,
} from './targets';

const UNKNOWN_ADVICE: Readonly<Record<string, string>> = {
  find: 'To find a control by its text use snapshot with query="…".',
  search: 'To find a control by its text use snapshot with query="…".',
  type_into: 'Use type_text with ref, or click the field and then type.',
  keypress: 'Use key with text, e.g. "ctrl+a" or "Return".',
};

export function unknownActionText(action: string): string {
  const advice = UNKNOWN_ADVICE[action];
  return `Unknown action: ${action}.${advice ? ` ${advice}` : ''} Available: ${ALL_ACTIONS.join(' / ')}`;
}

const AIMED_INPUT = new Set(['click', 'double_click', 'right_click', 'drag', 'scroll', 'key', 'type']);
const MACHINE_CLAIMS = (action: string) => action === 'open_app' || (isInput(action) && action !== 'wait');
const NEEDS_FRONT_IN_WEB = new Set([
  'press',
  'toggle',
  'select',
  'expand',
  'collapse',
  'show_menu',
  'increment',
  'decrement',
]);
const WRITES = new Set(['set_value', 'type_text']);

const NO_SCREENSHOT_TEXT =
  'no screenshot has been taken yet, so coordinates cannot be converted. Call screenshot first, then give coordinates as pixel positions on that image — or act on an element directly by passing its ref.';

export async function runComputerAction(
  action: string,
  args: Record<string, unknown>,
  session: string,
  context: ToolContext,
  quick: boolean,
): Promise<ToolResult> {
  const memory = context.services.computerMemory;
  const probe = await memory.probeGui();
  if (!probe.available)
    return guiFailure(
      `${probe.note}${probe.settings_url ? `\n(System Settings deep link: ${probe.settings_url})` : ''}`,
      'ask_user',
    );
  if (!hasAnyGrant(memory, session))
    return guiFailure(
      'No app has been granted yet. Call request_access first with the names of the apps you need to control and a one-line purpose; you can act only after the user approves. Use apps to see what is currently running.',
      'request_access',
    );
  if (
    !(ALL_ACTIONS as readonly string[]).includes(action) ||
    ['probe', 'apps', 'request_access', 'release', 'batch'].includes(action)
  )
    return guiFailure(unknownActionText(action), 'retry');
  const { target, named, foreground, element } = await resolveActionTarget(memory, action, args, session);
  const acting = isActing(action);
  const identified = isIdentified(target);
  const ref = str(args.ref);

  // Input with nowhere to go would land on whatever has focus, past every gate below.
  if (AIMED_INPUT.has(action) && !identified)
    return guiFailure(
      `${action} has no target: no app was named and the app in front could not be identified, so the input would go to whatever has focus. Nothing was sent. Name the app with app or pid (or pass a ref from its snapshot).`,
      'retry',
    );
  if (element && (num(args.pid) !== undefined || str(args.app))) {
    const pid = num(args.pid);
    let given: string | null = null;
    if (pid !== undefined) {
      if (pid !== element.pid) given = `pid ${pid}`;
    } else {
      const found = await memory.findRunningApp(str(args.app)!);
      if (found && found.pid !== element.pid) given = `"${found.name}"`;
    }
    if (given) {
      const owner = displayName(target) || `pid ${element.pid}`;
      return guiFailure(
        `${ref} belongs to "${owner}", not to ${given}. Nothing was sent. Use a ref from a snapshot of the app you mean, or drop app / pid and let the ref decide.`,
        'retry',
      );
    }
  }
  if (acting && identified && !guiAllowSelf() && (await isOwnWindow(memory, target.name, target.pid)))
    return guiFailure(
      'The target is this Quorvik window itself; acting on our own UI would make you read your own output in a loop. Nothing was sent. Bring the real target app to the front with open_app first, or name it with app/pid. (Another Quorvik instance, such as a dev build, can be operated — name it by pid. The user can also allow self-testing in Settings.)',
      'retry',
    );
  if (acting && [target.name, ...target.aliases].some(isAuthPromptApp))
    return guiFailure(
      `"${target.name}" is a system authentication or privacy prompt (password, keychain, permission, administrator approval). Only the user may answer it — this is not overridable by any grant or approval mode. ${
        context.unattended
          ? 'The user is driving this computer remotely and may not be in front of it; tell them a prompt on the computer needs them.'
          : 'Ask the user to handle it, then continue.'
      }`,
      'ask_user',
    );
  const launchRoad =
    action === 'open_app' && named && target.pid === undefined && !isTargetGranted(memory, session, target);
  const unnamedShot = action === 'screenshot' && !named;
  if (identified && !launchRoad && !unnamedShot && !isTargetGranted(memory, session, target))
    return guiFailure(
      `"${displayName(target)}" is not among the apps granted in this session (granted: ${grantedAppsText(memory, session)}). Nothing was sent. Add it with request_access; apps already approved are not revoked.`,
      'request_access',
    );
  if (acting && identified) {
    const refusal = await checkTier(session, target, str(args.app), action, context);
    if (refusal) return refusal;
  }
  const claim = MACHINE_CLAIMS(action)
    ? memory.claimMachine(session)
    : acting && identified
      ? memory.claimApp(session, displayName(target))
      : null;
  if (claim) return guiFailure(claim, 'ask_user');

  if (action === 'open_app') return openApp(args, session, context, target);
  if (action === 'snapshot') {
    const result = await readGuiSnapshot(memory, args, session, target);
    if (result.ok && identified) memory.sessionState(session).currentTarget = target;
    return result;
  }
  if (action === 'screenshot') return takeGuiScreenshot(args, session, context, named ? target : null, foreground);
  if (action === 'wait_for') return waitForElement(args, target);
  if (isSemantic(action)) return semanticAction(action, args, session, context, quick, target, element);
  return inputAction(action, args, session, context, quick, target, named, element);
}

async function openApp(
  args: Record<string, unknown>,
  session: string,
  context: ToolContext,
  target: GuiTarget,
): Promise<ToolResult> {
  const memory = context.services.computerMemory;
  const app = str(args.app)?.trim();
  const pidArg = num(args.pid);
  if (!app && pidArg === undefined) return guiFailure('open_app requires app (the application name) or pid.', 'retry');
  const activation = await activateApp(memory, session, app ?? null, target.pid ?? pidArg);
  if (activation.result.ok || !app || !hasNativeErrorCode(activation.error, 'NOT_FOUND')) return activation.result;
  if (!(await askLaunch(context, session, app)))
    return guiFailure(
      `The user did not agree to launch "${app}". Do not retry with a different spelling, and do not go around it by launching it via run_shell — take a route that does not need this app, or explain plainly why it is indispensable.`,
      'ask_user',
    );
  let answer;
  try {
    answer = await guiCommands.launch(app);
  } catch (error) {
    return nativeFailure(error);
  } finally {
    memory.forgetRunningApps();
  }
  const pid = typeof answer.pid === 'number' ? answer.pid : undefined;
  const running = pid !== undefined ? (await memory.listRunningApps(true)).find((a) => a.pid === pid) : undefined;
  const launched: GuiTarget = running
    ? targetOfApp(running)
    : { name: answer.name, ...(pid !== undefined ? { pid } : {}), aliases: [normalAppName(answer.name)] };
  const state = memory.sessionState(session);
  state.currentTarget = launched;
  const label = `"${answer.name}"${pid !== undefined ? ` (pid ${pid})` : ''}`;
  if (!isAppGranted(memory, session, answer.name) && !isAppGranted(memory, session, app))
    return guiSuccess(
      `Launched ${label}, but the user only agreed to the launch and has not granted you control of it yet. To act on it, call request_access(["${answer.name}"]) first, using this name.`,
    );
  const turnOnly = state.grants.turnApps.has(normalAppName(app));
  for (const name of [...launched.aliases, answer.name, app]) grantApp(memory, session, name, pid, turnOnly);
  return guiSuccess(
    `Launched and brought ${label} to the front. It has just started and its UI may not be fully drawn yet — take a snapshot before acting.`,
  );
}

async function semanticAction(
  action: string,
  args: Record<string, unknown>,
  session: string,
  context: ToolContext,
  quick: boolean,
  target: GuiTarget,
  element: GuiElementInfo | undefined,
): Promise<ToolResult> {
  const memory = context.services.computerMemory;
  const ref = str(args.ref);
  if (!ref)
    return guiFailure(
      `${action} requires ref (like e12). Call snapshot first to get the numbered UI structure.`,
      'observe',
    );
  const danger = await confirmDangerousControl(action, args, target, session, context, element, undefined);
  if (danger.refusal) return danger.refusal;
  if (element?.in_web && NEEDS_FRONT_IN_WEB.has(action) && isIdentified(target)) {
    const claim = memory.claimMachine(session);
    if (claim) return guiFailure(claim, 'ask_user');
    const front = await ensureForeground(memory, session, target);
    if (!front.ok) return front;
  }
  const value = str(args.value) ?? str(args.text);
  let message: string;
  try {
    message = await guiCommands.act({ ref, action, value, verify: !quick });
  } catch (error) {
    return nativeFailure(error);
  }
  const write = WRITES.has(action);
  const readBack = readBackState(message);
  if (write && args.submit === true && readBack !== 'unchanged' && readBack !== 'mismatch') {
    const pressed = await pressReturn(memory, target, session, ref);
    if (!pressed.ok) return { ...pressed, content: `${message}\n${pressed.content}` };
    message += '; then pressed Return';
  }
  if (quick) return write && readBack === 'unchanged' ? semanticEffect(action, message, null) : guiSuccess(message);
  let report = null;
  if (action !== 'focus' && action !== 'scroll_into_view') {
    report = message.endsWith('; then pressed Return')
      ? await diffAfterSubmit(memory, session, target, value ?? '')
      : await diffAfterAction(memory, session, target, message.includes('; screen changed'));
  }
  return attachGuiStep(semanticEffect(action, message, report), action, target, element?.name || ref);
}

async function inputAction(
  action: string,
  args: Record<string, unknown>,
  session: string,
  context: ToolContext,
  quick: boolean,
  target: GuiTarget,
  named: boolean,
  element: GuiElementInfo | undefined,
): Promise<ToolResult> {
  const memory = context.services.computerMemory;
  if (action === 'wait') {
    try {
      const answer = await guiCommands.input({ action: 'wait', duration_ms: num(args.duration_ms) });
      return guiSuccess(
        `${answer.message}. Nothing was observed during the wait — take a snapshot, or use wait_for to wait for a specific element.`,
      );
    } catch (error) {
      return nativeFailure(error);
    }
  }
  const ref = str(args.ref);
  const refForm = POINTER_ACTIONS.has(action) && !!ref && !hasPoint(args);
  let live: GuiElementInfo | null | undefined = element;
  if (refForm) {
    try {
      live = (await guiCommands.describe({ ref, live: true })) ?? element;
    } catch (error) {
      return nativeFailure(error);
    }
  }
  let frame: number | undefined;
  if (!refForm && hasPoint(args)) {
    // Frames are process-wide: only this conversation's own screenshot may convert its coordinates.
    frame = memory.sessionState(session).latestFrameId;
    if (frame === undefined) return nativeFailure(NO_SCREENSHOT_TEXT);
  }
  let dangerAsked = false;
  if (action === 'click' || action === 'double_click') {
    const danger = await confirmDangerousControl(
      action,
      refForm ? { ref } : { x: args.x, y: args.y },
      target,
      session,
      context,
      refForm ? (live ?? undefined) : undefined,
      frame,
    );
    if (danger.refusal) return danger.refusal;
    dangerAsked = danger.asked;
  }
  if (isIdentified(target) && (named || dangerAsked)) {
    const front = await ensureForeground(memory, session, target, str(args.app));
    if (!front.ok) return front;
  }
  const app = str(args.app) || target.name || undefined;
  let answer: GuiInputAnswer;
  try {
    answer = await guiCommands.input({
      action: action === 'hover' ? 'move' : action,
      x: refForm ? undefined : num(args.x),
      y: refForm ? undefined : num(args.y),
      ref: refForm ? ref : undefined,
      frame,
      x2: num(args.x2),
      y2: num(args.y2),
      text: str(args.text) ?? str(args.value),
      scroll_direction: str(args.scroll_direction),
      scroll_amount: num(args.scroll_amount),
      duration_ms: num(args.duration_ms),
      app,
      pid: target.pid,
      verify: quick && action !== 'type' ? false : undefined,
    });
  } catch (error) {
    return nativeFailure(error);
  }
  if (action === 'move' || action === 'hover') return guiSuccess(answer.message);
  memory.forgetRunningApps();
  let message = answer.message;
  if (action === 'type' && args.submit === true && answer.changed !== false) {
    try {
      await guiCommands.input({ action: 'key', text: 'Return', app, pid: target.pid, verify: false });
    } catch (error) {
      return nativeFailure(`${message}\n${rejectionText(error)}`);
    }
    message += '; then pressed Return';
  }
  const withMessage = { ...answer, message };
  if (quick)
    return action === 'type' && answer.changed === false
      ? inputEffect(action, withMessage, displayName(target), null)
      : guiSuccess(message);
  const report = message.endsWith('; then pressed Return')
    ? await diffAfterSubmit(memory, session, target, str(args.text) ?? str(args.value) ?? '')
    : await diffSinceSnapshot(memory, session, target);
  const label = refForm
    ? live?.name || ref
    : hasPoint(args)
      ? `${Math.round(num(args.x)!)},${Math.round(num(args.y)!)}`
      : str(args.text);
  return attachGuiStep(inputEffect(action, withMessage, displayName(target), report), action, target, label);
}
