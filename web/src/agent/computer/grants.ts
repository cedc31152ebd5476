/** Which applications a conversation may operate, and how far (tiers and the typing upgrade). */
import { uiStore } from '../../core/settings/uiStore';
import type { ToolContext } from '../tools/context';
import { normalAppName, tierOfNames, type AppTier } from './names';
import { askTypingUpgrade } from './prompts';
import { guiFailure, type NextHint } from './results';
import { displayName, endsAsWord, type GuiTarget, type ComputerMemory } from './state';
import type { ToolResult } from '../turn';

export function alwaysAllowedApps(): string[] {
  const list = uiStore.getState().computerAlwaysApps;
  return Array.isArray(list) ? list : [];
}

/** Appends names to the always-allowed list, trimmed, lower-cased and without repeats. */
export function addAlwaysAllowedApps(names: string[]): void {
  const next = [...alwaysAllowedApps()];
  for (const name of names.map(normalAppName)) if (name && !next.includes(name)) next.push(name);
  uiStore.getState().setComputerAlwaysApps(next);
}

export function hasAnyGrant(memory: ComputerMemory, session: string): boolean {
  const grants = memory.sessionState(session).grants;
  return grants.apps.size > 0 || grants.pids.size > 0 || alwaysAllowedApps().length > 0;
}

export function isAppGranted(
  memory: ComputerMemory,
  session: string,
  name: string,
  pid?: number,
  aliases: string[] = [],
): boolean {
  const grants = memory.sessionState(session).grants;
  if (pid !== undefined) {
    const names = grants.pids.get(pid);
    if (names && (aliases.length === 0 || names.size === 0 || aliases.some((a) => names.has(a)))) return true;
  }
  const candidates = [...grants.apps, ...alwaysAllowedApps()];
  if (aliases.length > 0) return aliases.some((alias) => candidates.includes(alias));
  const lower = normalAppName(name);
  if (!lower) return false;
  return candidates.some((candidate) => candidate === lower || endsAsWord(candidate, lower));
}

export const isTargetGranted = (memory: ComputerMemory, session: string, target: GuiTarget): boolean =>
  isAppGranted(memory, session, target.name, target.pid, target.aliases);

export function grantApp(
  memory: ComputerMemory,
  session: string,
  name: string,
  pid: number | undefined,
  thisTurnOnly: boolean,
): void {
  const grants = memory.sessionState(session).grants;
  const lower = normalAppName(name);
  if (lower) {
    grants.apps.add(lower);
    if (thisTurnOnly) grants.turnApps.add(lower);
  }
  if (pid !== undefined) {
    let names = grants.pids.get(pid);
    if (!names) grants.pids.set(pid, (names = new Set()));
    if (lower) names.add(lower);
    if (thisTurnOnly) grants.turnPids.add(pid);
  }
}

export function dropTurnGrants(memory: ComputerMemory, session: string): void {
  const grants = memory.sessionState(session).grants;
  for (const name of grants.turnApps) grants.apps.delete(name);
  for (const pid of grants.turnPids) grants.pids.delete(pid);
  grants.turnApps.clear();
  grants.turnPids.clear();
}

export function grantedAppsText(memory: ComputerMemory, session: string): string {
  const grants = memory.sessionState(session).grants;
  const listed = new Set<string>();
  const parts: string[] = [];
  for (const names of grants.pids.values()) {
    const fresh = [...names].filter((n) => !listed.has(n));
    fresh.forEach((n) => listed.add(n));
    if (fresh.length) parts.push(fresh.join(' / '));
  }
  for (const name of [...grants.apps, ...alwaysAllowedApps()]) {
    if (listed.has(name)) continue;
    listed.add(name);
    parts.push(name);
  }
  return parts.length ? parts.join(', ') : 'none';
}

export const TIER_LABELS: Readonly<Record<AppTier, string>> = {
  read: 'read-only (no clicking/typing)',
  click: 'click-only (no typing)',
  full: 'full control',
};

/** Over the target's name, its aliases and the name the model gave. */
export function targetTier(target: GuiTarget, given?: string): AppTier {
  return tierOfNames([target.name, ...target.aliases, ...(given ? [given] : [])]);
}

const TYPING_ACTIONS = new Set(['type', 'key', 'set_value', 'type_text', 'right_click']);

export function clickOnlyText(app: string): string {
  return (
    `"${app}" is on the click-only list (terminals / IDEs): you can press buttons and scroll output, but not type, press keys or right-click (the context menu has Paste, and being able to paste equals being able to run arbitrary commands). To run commands use run_shell.\n` +
    'If it is clearly neither a terminal nor an IDE, the tier list misclassified it — tell the user plainly which app was misclassified and let them decide the next step; do not bypass this limit with xdotool, ydotool or osascript or any other injection.'
  );
}

function refusal(content: string, hint: NextHint): ToolResult {
  return guiFailure(content, hint);
}

/** The tier gate for an acting action on an identified target; null lets the action go on. */
export async function checkTier(
  session: string,
  target: GuiTarget,
  given: string | undefined,
  action: string,
  context: ToolContext,
): Promise<ToolResult | null> {
  const memory = context.services.computerMemory;
  const tier = targetTier(target, given);
  if (tier === 'full') return null;
  const app = displayName(target);
  if (tier === 'read') {
    return refusal(
      `"${app}" was granted the read-only tier: you can take screenshots and read the UI structure, but not click or type.\n` +
        'This is **not** "impossible": read actions still work; to open something use run_shell\'s `xdg-open`, and web pages can be handled by browser_use. Do not tell the user "I cannot see this app" — you can read it, you just cannot act on it for them.',
      'other_route',
    );
  }
  if (!TYPING_ACTIONS.has(action)) return null;
  const upgrades = memory.sessionState(session).typingUpgrades;
  const names = [normalAppName(target.name), ...target.aliases].filter(Boolean);
  if (names.some((n) => upgrades.has(n))) return null;
  if (!(await askTypingUpgrade(context, session, app))) {
    return refusal(
      `${clickOnlyText(app)}\nThe user was asked whether to allow typing into "${app}" for this conversation and declined. Do not ask again; use run_shell for commands.`,
      'other_route',
    );
  }
  for (const n of names) upgrades.add(n);
  return null;
}
