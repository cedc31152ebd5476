/**
 * The tool's memory: per conversation (keyed by the session key), per turn, and the machine-wide
 * claims. All of it lives on the page's single script thread and starts empty with it.
 */
import { guiCommands, type GuiProbe, type RunningApp } from './commands';
import { normalAppName } from './names';
import { rejectionText } from './results';

export interface GuiTarget {
  name: string;
  pid?: number;
  aliases: string[];
}

export const EMPTY_TARGET: GuiTarget = { name: '', aliases: [] };

export function displayName(target: GuiTarget): string {
  if (target.name) return target.name;
  return target.pid !== undefined ? `pid ${target.pid}` : '';
}

export const isIdentified = (target: GuiTarget): boolean => displayName(target) !== '';

export function targetOfApp(app: RunningApp): GuiTarget {
  const alias = normalAppName(app.name);
  return { name: app.name, ...(app.pid ? { pid: app.pid } : {}), aliases: alias ? [alias] : [] };
}

/** A subagent ("parent#sub-id") shares its parent's key; a leading "#" is part of the id. */
export function computerSessionKey(sessionId: string | undefined): string {
  const id = sessionId || 'default';
  const cut = id.indexOf('#');
  return cut > 0 ? id.slice(0, cut) : id;
}

export interface Grants {
  apps: Set<string>;
  pids: Map<number, Set<string>>;
  turnApps: Set<string>;
  turnPids: Set<number>;
}

export interface SessionState {
  failureStreak: number;
  lastFailure: string;
  singleStepCount: number;
  latestFrameId?: number;
  currentTarget?: GuiTarget;
  grants: Grants;
  typingUpgrades: Set<string>;
  foregroundMisses: Set<string>;
}

export interface TurnState {
  session: string;
  actionCount: number;
  refusalCounts: Map<string, number>;
}

export interface SnapshotMemoryEntry {
  text: string;
  args: Record<string, unknown>;
  readouts: string[] | undefined;
}

const sessions = new Map<string, SessionState>();
const turns = new Map<string, TurnState>();
export const snapshotMemory = new Map<string, SnapshotMemoryEntry>();
export const dangerApprovals = new Map<string, number>();
export const rulesShownTo = new Set<string>();
let screenController: string | null = null;
const appOperators = new Map<string, string>();

export function sessionState(key: string): SessionState {
  let state = sessions.get(key);
  if (!state) {
    state = {
      failureStreak: 0,
      lastFailure: '',
      singleStepCount: 0,
      grants: { apps: new Set(), pids: new Map(), turnApps: new Set(), turnPids: new Set() },
      typingUpgrades: new Set(),
      foregroundMisses: new Set(),
    };
    sessions.set(key, state);
  }
  return state;
}

export function turnState(turnKey: string, session: string): TurnState {
  let state = turns.get(turnKey);
  if (!state) {
    state = { session, actionCount: 0, refusalCounts: new Map() };
    turns.set(turnKey, state);
  }
  return state;
}

export function forgetTurnsOf(session: string): void {
  for (const [key, turn] of turns) if (turn.session === session) turns.delete(key);
}

export function snapshotMemoryKey(session: string, target: GuiTarget): string {
  return target.pid !== undefined ? `${session}:${target.pid}` : `${session}:${normalAppName(target.name)}`;
}

export function forgetSnapshotMemory(session: string): void {
  for (const key of [...snapshotMemory.keys()]) if (key.startsWith(`${session}:`)) snapshotMemory.delete(key);
}

// ---- claims -------------------------------------------------------------------------------

/** Takes the input devices for the session; answers the refusal when another session holds them. */
export function claimMachine(session: string): string | null {
  if (screenController && screenController !== session)
    return `Another session (${screenController}) is controlling this machine. Wait for it to finish, or stop the run in that session.`;
  screenController = session;
  return null;
}

export function claimApp(session: string, app: string): string | null {
  const key = normalAppName(app);
  const holder = appOperators.get(key);
  if (holder && holder !== session)
    return `Another session (${holder}) is operating "${app}" right now. Wait for it to finish, or work on a different app.`;
  appOperators.set(key, session);
  return null;
}

export function releaseClaims(session: string): void {
  if (screenController === session) screenController = null;
  for (const [app, holder] of [...appOperators]) if (holder === session) appOperators.delete(app);
}

export function forgetSession(session: string): void {
  sessions.delete(session);
}

// ---- caches -------------------------------------------------------------------------------

const APPS_TTL_MS = 400;
const PROBE_TTL_MS = 3000;
let appsCache: { at: number; apps: RunningApp[] } | null = null;
let probeCache: { at: number; probe: GuiProbe } | null = null;

export async function listRunningApps(force = false): Promise<RunningApp[]> {
  const now = Date.now();
  if (!force && appsCache && now - appsCache.at < APPS_TTL_MS) return appsCache.apps;
  let apps: RunningApp[];
  try {
    const answer = await guiCommands.apps();
    apps = Array.isArray(answer) ? answer : [];
  } catch {
    // A list that could not be read (a bus that answered late) is not kept, so the next
    // lookup asks again instead of finding no apps for the rest of the cache's life.
    return [];
  }
  appsCache = { at: Date.now(), apps };
  return apps;
}

export function forgetRunningApps(): void {
  appsCache = null;
}

const PROBE_READY = 'Ready';

/**
 * An available desktop whose probe note is not "Ready" lacks what the accessibility permission
 * request supplies (the assistive-technology switch): acting works, but some apps show no tree.
 */
export function probeLacksPermission(probe: GuiProbe): boolean {
  return probe.available && probe.note !== PROBE_READY;
}

/** Sends the accessibility permission request; its answer is not relied on, the next probe tells. */
export async function requestAccessibilityPermission(): Promise<void> {
  try {
    await guiCommands.requestPermission('accessibility');
  } catch {
    // The probe read afterwards reports what is still missing.
  }
  probeCache = null;
}

export async function probeGui(): Promise<GuiProbe> {
  const now = Date.now();
  if (probeCache && now - probeCache.at < PROBE_TTL_MS) return probeCache.probe;
  try {
    const probe = await guiCommands.probe();
    if (probe.available) probeCache = { at: Date.now(), probe };
    else probeCache = null;
    return probe;
  } catch (error) {
    probeCache = null;
    return {
      platform: 'unknown',
      available: false,
      accessibility: false,
      screen_recording: false,
      can_filter_apps: false,
      note: `Permission probe failed: ${rejectionText(error)}`,
      settings_url: '',
    };
  }
}

const WORD_CHAR = /[\p{L}\p{N}]/u;

/** `alias` ends with `name` (or the reverse) at a boundary that is not inside a word. */
export function endsAsWord(alias: string, name: string): boolean {
  const check = (long: string, short: string) => {
    if (!short || !long.endsWith(short)) return false;
    const before = [...long.slice(0, long.length - short.length)].pop();
    return before === undefined || !WORD_CHAR.test(before);
  };
  return check(alias, name) || check(name, alias);
}

export function findRunningAppIn(apps: RunningApp[], name: string): RunningApp | null {
  const wanted = normalAppName(name);
  if (!wanted) return null;
  const aliases = (app: RunningApp) => targetOfApp(app).aliases;
  return (
    apps.find((app) => aliases(app).includes(wanted)) ??
    apps.find((app) => aliases(app).some((alias) => endsAsWord(alias, wanted))) ??
    null
  );
}

export async function findRunningApp(name: string, force = false): Promise<RunningApp | null> {
  return findRunningAppIn(await listRunningApps(force), name);
}

export function _resetComputerStateForTest(): void {
  sessions.clear();
  turns.clear();
  snapshotMemory.clear();
  dangerApprovals.clear();
  rulesShownTo.clear();
  screenController = null;
  appOperators.clear();
  appsCache = null;
  probeCache = null;
}
