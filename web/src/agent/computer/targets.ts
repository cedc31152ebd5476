/** Which application an action aims at, bringing one to the front, and telling this program apart. */
import { uiStore } from '../../core/settings/uiStore';
import type { ToolResult } from '../turn';
import { COMPUTER_ACTIONS, COMPUTER_INPUT_ACTIONS, COMPUTER_SEMANTIC_ACTIONS } from '../tools/schemasAutomation';
import { guiCommands, type GuiElementInfo, type RunningApp } from './commands';
import { grantApp, isTargetGranted } from './grants';
import { isProductName, normalAppName } from './names';
import { guiSuccess, nativeFailure } from './results';
import { EMPTY_TARGET, targetOfApp, type GuiTarget, type ComputerMemory } from './state';

export const SEMANTIC_ACTIONS = COMPUTER_SEMANTIC_ACTIONS;
export const INPUT_ACTIONS = COMPUTER_INPUT_ACTIONS;
/** Every action, in the declaration's order. */
export const ALL_ACTIONS = COMPUTER_ACTIONS;

export const isSemantic = (action: string) => (SEMANTIC_ACTIONS as readonly string[]).includes(action);
export const isInput = (action: string) => (INPUT_ACTIONS as readonly string[]).includes(action);
const PASSIVE = new Set([
  'probe',
  'apps',
  'open_app',
  'snapshot',
  'screenshot',
  'wait',
  'wait_for',
  'move',
  'hover',
  'scroll_into_view',
]);
export const isActing = (action: string) => !PASSIVE.has(action);
export const POINTER_ACTIONS = new Set(['click', 'double_click', 'right_click', 'move', 'hover', 'scroll']);
export const FOREGROUND_ACTIONS = new Set([
  'screenshot',
  'click',
  'double_click',
  'right_click',
  'move',
  'hover',
  'drag',
  'scroll',
  'key',
  'type',
]);

export const num = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) ? value : undefined;
export const str = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

export const hasPoint = (args: Record<string, unknown>) => num(args.x) !== undefined && num(args.y) !== undefined;

export interface ResolvedTarget {
  target: GuiTarget;
  named: boolean;
  foreground?: RunningApp | null;
  element?: GuiElementInfo;
}

const appWithPid = (apps: RunningApp[], pid: number) => apps.find((app) => app.pid === pid);

export async function resolveActionTarget(
  memory: ComputerMemory,
  action: string,
  args: Record<string, unknown>,
  session: string,
): Promise<ResolvedTarget> {
  const ref = str(args.ref);
  const refAction =
    isSemantic(action) ||
    (POINTER_ACTIONS.has(action) && !hasPoint(args)) ||
    ['snapshot', 'wait_for', 'screenshot'].includes(action);
  if (ref && refAction) {
    let info: GuiElementInfo | null = null;
    try {
      info = await guiCommands.describe({ ref });
    } catch {
      info = null;
    }
    if (info && typeof info.pid === 'number') {
      const app = appWithPid(await memory.listRunningApps(), info.pid);
      return { target: app ? targetOfApp(app) : knownTarget(memory, session, info.pid), named: true, element: info };
    }
  }
  const pid = num(args.pid);
  if (pid !== undefined) {
    const app = appWithPid(await memory.listRunningApps(true), pid);
    return { target: app ? targetOfApp(app) : knownTarget(memory, session, pid), named: true };
  }
  const name = str(args.app)?.trim();
  if (name) {
    const app = await memory.findRunningApp(name);
    return { target: app ? targetOfApp(app) : { name, aliases: [] }, named: true };
  }
  const front = async (): Promise<ResolvedTarget> => {
    const foreground = (await memory.listRunningApps(true)).find((app) => app.foreground) ?? null;
    return { target: foreground ? targetOfApp(foreground) : EMPTY_TARGET, named: false, foreground };
  };
  if (FOREGROUND_ACTIONS.has(action)) return front();
  const current = memory.sessionState(session).currentTarget;
  if (current) return { target: current, named: false };
  return front();
}

/**
 * A process the list of running apps did not name (its accessibility bus may have answered
 * late): the app this session last acted on, when it is that process, else the bare pid.
 */
function knownTarget(memory: ComputerMemory, session: string, pid: number): GuiTarget {
  const current = memory.sessionState(session).currentTarget;
  return current?.pid === pid && current.name ? current : { name: '', pid, aliases: [] };
}

/** This program's own window, by the probe's process id, else by its name. */
export async function isOwnWindow(memory: ComputerMemory, name: string, pid: number | undefined): Promise<boolean> {
  if (pid === undefined && !isProductName(name)) return false;
  const selfPid = (await memory.probeGui()).self_pid ?? undefined;
  if (typeof selfPid !== 'number') return isProductName(name);
  if (pid !== undefined) return pid === selfPid;
  const lower = normalAppName(name);
  const same = (await memory.listRunningApps()).filter((app) => targetOfApp(app).aliases.includes(lower));
  if (same.length === 0) return isProductName(name);
  return same.every((app) => app.pid === selfPid);
}

export const guiAllowSelf = (): boolean => uiStore.getState().guiAllowSelf === true;

export interface Activation {
  result: ToolResult;
  /** The rejection, when the command refused. */
  error?: unknown;
  target?: GuiTarget;
  activatedName?: string;
  hidden?: boolean;
}

/** Brings an application forward and makes it the session's current target. */
export async function activateApp(
  memory: ComputerMemory,
  session: string,
  name: string | null,
  pid: number | undefined,
): Promise<Activation> {
  let answer;
  try {
    answer = await guiCommands.activate(name, pid ?? null);
  } catch (error) {
    return { result: nativeFailure(error), error };
  } finally {
    memory.forgetRunningApps();
  }
  const answeredPid = typeof answer.pid === 'number' ? answer.pid : undefined;
  const running = answeredPid !== undefined ? appWithPid(await memory.listRunningApps(true), answeredPid) : undefined;
  const target: GuiTarget = running
    ? targetOfApp(running)
    : {
        name: answer.name,
        ...(answeredPid !== undefined ? { pid: answeredPid } : {}),
        aliases: [normalAppName(answer.name)],
      };
  if (answeredPid !== undefined && isTargetGranted(memory, session, { name: target.name, aliases: target.aliases })) {
    const turnOnly = memory.sessionState(session).grants.turnApps.has(normalAppName(target.name));
    grantApp(memory, session, target.name, answeredPid, turnOnly);
  }
  memory.sessionState(session).currentTarget = target;
  const label = `"${answer.name}"${answeredPid !== undefined ? ` (pid ${answeredPid})` : ''}`;
  const hidden = answer.window === 'hidden';
  const content = hidden
    ? `${label} is now the active app, but none of its windows is on screen (another desktop, or no window open). Screenshots of it will fail and pixel clicks will land on whatever is there instead — ask the user to show its window rather than going on.`
    : `Brought ${label} to the front`;
  return { result: guiSuccess(content), target, activatedName: answer.name, hidden };
}
