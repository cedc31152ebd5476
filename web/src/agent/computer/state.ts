/**
 * The desktop-automation tool's records and its memory (`ComputerMemory`).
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

export function snapshotMemoryKey(session: string, target: GuiTarget): string {
  return target.pid !== undefined ? `${session}:${target.pid}` : `${session}:${normalAppName(target.name)}`;
}

const PROBE_READY = 'Ready';

/**
 * An available desktop whose probe note is not "Ready" lacks what the accessibility permission
 * request supplies (the assistive-technology switch): acting works, but some apps show no tree.
 */
export function probeLacksPermission(probe: GuiProbe): boolean {
  return probe.available && probe.note !== PROBE_READY;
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

const APPS_TTL_MS = 400;
const PROBE_TTL_MS = 3000;

/**
 * The tool's memory: per conversation (keyed by the session key), per turn, the machine-wide
 * claims and the short-lived reads of the desktop. The page's agent keeps one (its services'
 * `computerMemory`); it starts empty with the agent.
 */
export class ComputerMemory {
  private readonly sessions = new Map<string, SessionState>();
  private readonly turns = new Map<string, TurnState>();
  readonly snapshotMemory = new Map<string, SnapshotMemoryEntry>();
  readonly dangerApprovals = new Map<string, number>();
  readonly rulesShownTo = new Set<string>();
  private screenController: string | null = null;
  private readonly appOperators = new Map<string, string>();
  private appsCache: { at: number; apps: RunningApp[] } | null = null;
  private probeCache: { at: number; probe: GuiProbe } | null = null;

  sessionState(key: string): SessionState {
    let state = this.sessions.get(key);
    if (!state) {
      state = {
        failureStreak: 0,
        lastFailure: '',
        singleStepCount: 0,
        grants: { apps: new Set(), pids: new Map(), turnApps: new Set(), turnPids: new Set() },
        typingUpgrades: new Set(),
        foregroundMisses: new Set(),
      };
      this.sessions.set(key, state);
    }
    return state;
  }

  turnState(turnKey: string, session: string): TurnState {
    let state = this.turns.get(turnKey);
    if (!state) {
      state = { session, actionCount: 0, refusalCounts: new Map() };
      this.turns.set(turnKey, state);
    }
    return state;
  }

  forgetTurnsOf(session: string): void {
    for (const [key, turn] of this.turns) if (turn.session === session) this.turns.delete(key);
  }

  forgetSnapshotMemory(session: string): void {
    for (const key of [...this.snapshotMemory.keys()])
      if (key.startsWith(`${session}:`)) this.snapshotMemory.delete(key);
  }

  forgetSession(session: string): void {
    this.sessions.delete(session);
  }

  // ---- claims -----------------------------------------------------------------------------

  /** Takes the input devices for the session; answers the refusal when another session holds them. */
  claimMachine(session: string): string | null {
    if (this.screenController && this.screenController !== session)
      return `Another session (${this.screenController}) is controlling this machine. Wait for it to finish, or stop the run in that session.`;
    this.screenController = session;
    return null;
  }

  claimApp(session: string, app: string): string | null {
    const key = normalAppName(app);
    const holder = this.appOperators.get(key);
    if (holder && holder !== session)
      return `Another session (${holder}) is operating "${app}" right now. Wait for it to finish, or work on a different app.`;
    this.appOperators.set(key, session);
    return null;
  }

  releaseClaims(session: string): void {
    if (this.screenController === session) this.screenController = null;
    for (const [app, holder] of [...this.appOperators]) if (holder === session) this.appOperators.delete(app);
  }

  // ---- reads of the desktop ---------------------------------------------------------------

  async listRunningApps(force = false): Promise<RunningApp[]> {
    const now = Date.now();
    if (!force && this.appsCache && now - this.appsCache.at < APPS_TTL_MS) return this.appsCache.apps;
    let apps: RunningApp[];
    try {
      const answer = await guiCommands.apps();
      apps = Array.isArray(answer) ? answer : [];
    } catch {
      // A list that could not be read (a bus that answered late) is not kept, so the next
      // lookup asks again instead of finding no apps for the rest of the cache's life.
      return [];
    }
    this.appsCache = { at: Date.now(), apps };
    return apps;
  }

  forgetRunningApps(): void {
    this.appsCache = null;
  }

  async findRunningApp(name: string, force = false): Promise<RunningApp | null> {
    return findRunningAppIn(await this.listRunningApps(force), name);
  }

  /** Sends the accessibility permission request; its answer is not relied on, the next probe tells. */
  async requestAccessibilityPermission(): Promise<void> {
    try {
      await guiCommands.requestPermission('accessibility');
    } catch {
      // The probe read afterwards reports what is still missing.
    }
    this.probeCache = null;
  }

  async probeGui(): Promise<GuiProbe> {
    const now = Date.now();
    if (this.probeCache && now - this.probeCache.at < PROBE_TTL_MS) return this.probeCache.probe;
    try {
      const probe = await guiCommands.probe();
      if (probe.available) this.probeCache = { at: Date.now(), probe };
      else this.probeCache = null;
      return probe;
    } catch (error) {
      this.probeCache = null;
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
}
