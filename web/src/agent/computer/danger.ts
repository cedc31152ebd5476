/** One-off confirmations for controls that delete or pay, and for password fields. */
import type { ToolResult } from '../turn';
import type { ToolContext } from '../tools/context';
import { guiCommands, type GuiElementInfo } from './commands';
import { isDangerExemptApp, isDangerousControlName } from './names';
import { askDanger } from './prompts';
import { guiFailure } from './results';
import { displayName, type GuiTarget } from './state';
import { num, str } from './targets';

const CONSIDERED = new Set(['press', 'toggle', 'select', 'click', 'double_click', 'set_value', 'type_text']);
const WRITES = new Set(['set_value', 'type_text']);
export const DANGER_MEMO_MS = 30_000;

export interface DangerOutcome {
  asked: boolean;
  refusal: ToolResult | null;
}

async function elementOf(
  args: Record<string, unknown>,
  known: GuiElementInfo | undefined,
  frame: number | undefined,
): Promise<GuiElementInfo | null> {
  if (known) return known;
  try {
    const ref = str(args.ref);
    if (ref) return await guiCommands.describe({ ref });
    const x = num(args.x);
    const y = num(args.y);
    if (x !== undefined && y !== undefined) return await guiCommands.describe({ x, y, frame });
  } catch {
    return null;
  }
  return null;
}

export async function confirmDangerousControl(
  action: string,
  args: Record<string, unknown>,
  target: GuiTarget,
  session: string,
  context: ToolContext,
  known: GuiElementInfo | undefined,
  frame: number | undefined,
): Promise<DangerOutcome> {
  const memory = context.services.computerMemory;
  const pass: DangerOutcome = { asked: false, refusal: null };
  if (!CONSIDERED.has(action)) return pass;
  const element = await elementOf(args, known, frame);
  if (!element) return pass;
  const write = WRITES.has(action);
  const exempt = [target.name, ...target.aliases].some(isDangerExemptApp);
  const dangerous = write ? element.secure === true : !exempt && isDangerousControlName(element.name ?? '');
  if (!dangerous) return pass;
  const app = displayName(target);
  const memoKey = `${session}\n${app}\n${write ? 'secure' : 'press'}`;
  const last = memory.dangerApprovals.get(memoKey);
  if (last !== undefined && Date.now() - last < DANGER_MEMO_MS) return pass;
  const name = element.name || element.role;
  const approved = await askDanger(context, session, { secure: write, app, name, action, dialog: element.context });
  if (approved) {
    memory.dangerApprovals.set(memoKey, Date.now());
    return { asked: true, refusal: null };
  }
  const what = write ? 'type into the password field' : `press "${name}"`;
  return {
    asked: true,
    refusal: guiFailure(
      `The user declined to let you ${what} in "${app}". Nothing was sent. Do not try again by another route (a pixel click, a keyboard shortcut, a script); tell the user what you were about to do and ask how to proceed.`,
      'ask_user',
    ),
  };
}
