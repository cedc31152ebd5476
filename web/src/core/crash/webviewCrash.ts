/**
 * After a web-view crash the page starts again with only what was left on disk: the crash
 * records and the last blackbox scene. This module reads them once at start, decides how to
 * recover (nothing, a toast, the home page or the crash page), keeps the short crash history that
 * tells repeated crashes apart, and keeps the scene for feedback. The small platform helpers that
 * mark the page as running on a phone or tablet live here too.
 */
import { callNative } from '../host/callNative';
import { getCapabilities, hasNativeHost, onCapabilitiesChange } from '../host/nativeHost';
import { currentFormFactor, onFormFactorChange } from '../device/formFactor';

export interface BlackboxScene {
  v: 1;
  at: number;
  startedAt: number;
  route: string;
  visible: boolean;
  busy: string[];
  errors: unknown[];
  trail: unknown[];
  [key: string]: unknown;
}

export interface CrashRecord {
  atMs: number;
  webview: string;
  kind: string;
  detail?: string;
  beatAgoMs?: number;
}

export interface CrashScene {
  atMs: number;
  kind: string;
  detail?: string;
  beatAgoMs?: number;
  recentCount: number;
  previous?: BlackboxScene;
  bootErrors?: string[];
  reported?: boolean;
}

export type RecoveryToast = 'killed' | 'reclaimed';

export interface CrashDecision {
  show: 'none' | 'toast' | 'home' | 'page';
  scene?: CrashScene;
  interrupted?: boolean;
}

export const LAST_SCENE_KEY = 'quorvik.crash.last';
export const HISTORY_KEY = 'quorvik.crash.history';
export const BOOT_FAILURE_KEY = 'quorvik.bootFailure';

const RECENT_MS = 1_800_000;
const MATCH_AFTER_MS = 5_000;
const MATCH_BEFORE_MS = 600_000;
const BACKGROUND_GAP_MS = 60_000;
const HISTORY_MS = 3_600_000;
const HISTORY_MAX = 50;
const WAIT_MS = 1_500;
const OFFER_MS = 604_800_000;

const COUNTED = new Set([
  'render_exited',
  'render_unresponsive',
  'browser_exited',
  'memory_limit',
  'content_terminated',
  'render_crashed',
  'render_killed',
]);
const RECLAIMED = new Set(['render_killed', 'content_terminated']);

/** What the decision reads of the page and the machine; tests give their own. */
export interface CrashEnvironment {
  now(): number;
  /** When this page load started (ms since the epoch). */
  pageStartedAt: number;
  userAgent: string;
  touchPoints: number;
  /** The settings store (browser storage until it is ready). */
  settings(): Pick<Storage, 'getItem' | 'setItem'> | null;
  /** Browser storage, where the boot guard writes. */
  browser(): Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null;
  /** The mobile host's crash lines, when it injects them. */
  mobileTake?: () => string;
  /** The desktop's crash log and blackbox; none outside the desktop application. */
  nativeTake?: () => Promise<{ records?: unknown; blackbox?: unknown }>;
  telemetry(event: string, payload: Record<string, unknown>): void;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

/** The page's own environment over its settings storage `settings`. */
function pageEnvironment(settings: Pick<Storage, 'getItem' | 'setItem'>): CrashEnvironment {
  const nav = typeof navigator === 'undefined' ? undefined : navigator;
  const mobile = (globalThis as { QuorvikCrash?: { take?: () => string } }).QuorvikCrash;
  return {
    now: () => Date.now(),
    pageStartedAt: typeof performance !== 'undefined' ? Math.round(performance.timeOrigin) : Date.now(),
    userAgent: nav?.userAgent ?? '',
    touchPoints: nav?.maxTouchPoints ?? 0,
    settings: () => settings,
    browser: () => {
      try {
        return typeof localStorage === 'undefined' ? null : localStorage;
      } catch {
        return null;
      }
    },
    ...(typeof mobile?.take === 'function' ? { mobileTake: () => String(mobile.take!()) } : {}),
    ...(hasNativeHost()
      ? { nativeTake: () => callNative('crash_scene_take') as Promise<Record<string, unknown>> }
      : {}),
    telemetry: () => undefined,
    setTimer: (callback, ms) => setTimeout(callback, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
}

// ---- storage ----------------------------------------------------------------------------------

function readJson(store: Pick<Storage, 'getItem'> | null, key: string): unknown {
  try {
    const text = store?.getItem(key);
    return text ? JSON.parse(text) : undefined;
  } catch {
    return undefined;
  }
}

function writeJson(store: Pick<Storage, 'setItem'> | null, key: string, value: unknown): void {
  try {
    store?.setItem(key, JSON.stringify(value));
  } catch {
    // storage unavailable: the write is skipped
  }
}

export function readLastCrashScene(now: number, env: Pick<CrashEnvironment, 'settings'>) {
  const scene = readJson(env.settings(), LAST_SCENE_KEY) as CrashScene | undefined;
  if (!scene || typeof scene.atMs !== 'number' || scene.reported === true) return null;
  return now - scene.atMs < OFFER_MS ? scene : null;
}

export function markCrashSceneReported(atMs: number, env: Pick<CrashEnvironment, 'settings'>) {
  const store = env.settings();
  const scene = readJson(store, LAST_SCENE_KEY) as CrashScene | undefined;
  if (scene && scene.atMs === atMs) writeJson(store, LAST_SCENE_KEY, { ...scene, reported: true });
}

// ---- the decision -----------------------------------------------------------------------------

function toRecord(value: unknown): CrashRecord | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  if (typeof v.atMs !== 'number' || typeof v.kind !== 'string') return null;
  return {
    atMs: v.atMs,
    kind: v.kind,
    webview: typeof v.webview === 'string' ? v.webview : 'main',
    ...(typeof v.detail === 'string' ? { detail: v.detail } : {}),
    ...(typeof v.beatAgoMs === 'number' ? { beatAgoMs: v.beatAgoMs } : {}),
  };
}

function mobileRecords(env: CrashEnvironment): CrashRecord[] {
  if (!env.mobileTake) return [];
  let text = '';
  try {
    text = env.mobileTake();
  } catch {
    return [];
  }
  const out: CrashRecord[] = [];
  for (const line of text.split('\n')) {
    if (!line.trim()) continue;
    try {
      const record = toRecord(JSON.parse(line));
      if (record) out.push(record);
    } catch {
      // a broken line is skipped
    }
  }
  return out;
}

interface Collected {
  records: CrashRecord[];
  blackbox: unknown;
}

async function collect(env: CrashEnvironment, mobile: CrashRecord[]): Promise<Collected> {
  if (!env.nativeTake) return { records: mobile, blackbox: undefined };
  try {
    const answer = await env.nativeTake();
    const native = Array.isArray(answer?.records) ? answer.records.map(toRecord).filter((r) => r !== null) : [];
    return { records: [...mobile, ...native], blackbox: answer?.blackbox };
  } catch {
    return { records: mobile, blackbox: undefined };
  }
}

function parseScene(value: unknown): BlackboxScene | undefined {
  let data = value;
  if (typeof data === 'string') {
    try {
      data = JSON.parse(data);
    } catch {
      return undefined;
    }
  }
  if (!data || typeof data !== 'object') return undefined;
  const s = data as Record<string, unknown>;
  if (s.v !== 1 || typeof s.at !== 'number') return undefined;
  const list = (x: unknown) => (Array.isArray(x) ? x : []);
  return {
    ...s,
    v: 1,
    at: s.at,
    startedAt: typeof s.startedAt === 'number' ? s.startedAt : s.at,
    route: typeof s.route === 'string' ? s.route : '',
    visible: s.visible !== false,
    busy: list(s.busy) as string[],
    errors: list(s.errors),
    trail: list(s.trail),
  };
}

const isCounted = (r: CrashRecord) => r.webview === 'main' && COUNTED.has(r.kind);
const backgroundByDetail = (r: CrashRecord) => /\bapp=(background|inactive)\b/.test(r.detail ?? '');
export const isOutsideEnd = (r: Pick<CrashRecord, 'kind' | 'detail'>) =>
  r.kind === 'render_exited' &&
  /\bexit=0x(ffffffff|00000001)\b/i.test(r.detail ?? '') &&
  !/\breason=out_of_memory\b/.test(r.detail ?? '');
const isGenuine = (r: CrashRecord) => isCounted(r) && !backgroundByDetail(r) && !isOutsideEnd(r);

function storedHistory(env: CrashEnvironment): number[] {
  const value = readJson(env.settings(), HISTORY_KEY);
  return Array.isArray(value) ? value.filter((t): t is number => typeof t === 'number') : [];
}

function decide(env: CrashEnvironment, collected: Collected, now: number): CrashDecision {
  const counted = collected.records.filter(isCounted);
  const recent = counted.filter((r) => now - r.atMs < RECENT_MS);
  if (recent.length === 0) return { show: 'none' };
  const latest = recent.reduce((best, r) => (r.atMs > best.atMs ? r : best));
  const blackbox = parseScene(collected.blackbox);
  const previous =
    blackbox && blackbox.at <= latest.atMs + MATCH_AFTER_MS && latest.atMs - blackbox.at < MATCH_BEFORE_MS
      ? blackbox
      : undefined;
  const inBackground =
    backgroundByDetail(latest) || (previous && (!previous.visible || latest.atMs - previous.at > BACKGROUND_GAP_MS));
  if (detectMobilePlatform(env.userAgent, env.touchPoints) && inBackground && RECLAIMED.has(latest.kind)) {
    return { show: previous && previous.busy.length > 0 ? 'toast' : 'none' };
  }
  const times = new Set<number>();
  for (const t of [...storedHistory(env), ...recent.filter(isGenuine).map((r) => r.atMs)]) {
    if (t <= latest.atMs && latest.atMs - t < HISTORY_MS) times.add(t);
  }
  const scene: CrashScene = {
    atMs: latest.atMs,
    kind: latest.kind,
    ...(latest.detail !== undefined ? { detail: latest.detail } : {}),
    ...(latest.beatAgoMs !== undefined ? { beatAgoMs: latest.beatAgoMs } : {}),
    recentCount: times.size,
    ...(previous ? { previous } : {}),
  };
  if (isOutsideEnd(latest)) return { show: 'home', scene, interrupted: !!previous && previous.busy.length > 0 };
  return { show: 'page', scene };
}

function writeHistory(env: CrashEnvironment, records: CrashRecord[], now: number): void {
  if (!records.some(isCounted)) return;
  const times = new Set(
    [...storedHistory(env), ...records.filter(isGenuine).map((r) => r.atMs)].filter((t) => now - t < HISTORY_MS),
  );
  writeJson(env.settings(), HISTORY_KEY, [...times].sort((a, b) => a - b).slice(-HISTORY_MAX));
}

function bootFailureScene(env: CrashEnvironment, now: number): CrashScene | null {
  const store = env.browser();
  let failure: unknown;
  try {
    failure = readJson(store, BOOT_FAILURE_KEY);
    store?.removeItem(BOOT_FAILURE_KEY);
  } catch {
    return null;
  }
  const f = failure as { at?: unknown; errors?: unknown } | undefined;
  if (!f || typeof f.at !== 'number' || now - f.at >= RECENT_MS || f.at >= env.pageStartedAt) return null;
  const errors = Array.isArray(f.errors) ? f.errors.filter((e): e is string => typeof e === 'string').slice(0, 10) : [];
  return { atMs: f.at, kind: 'boot_failed', recentCount: 1, bootErrors: errors };
}

async function runDecision(env: CrashEnvironment, state: DecisionState): Promise<CrashDecision> {
  const mobile = mobileRecords(env);
  const gathering = collect(env, mobile);
  let timer: unknown;
  const late = Symbol('late');
  const first = await Promise.race([
    gathering,
    new Promise<typeof late>((resolve) => {
      timer = env.setTimer(() => resolve(late), WAIT_MS);
    }),
  ]);
  env.clearTimer(timer);
  const collected: Collected = first === late ? { records: [], blackbox: undefined } : first;
  if (first === late) {
    // The records of a late answer are gone from the log: nothing is shown for them, but they
    // still count in the history and their scene stays offered to feedback.
    void gathering.then((answer) => {
      const now = env.now();
      const decision = decide(env, answer, now);
      writeHistory(env, answer.records, now);
      if (decision.scene) writeJson(env.settings(), LAST_SCENE_KEY, decision.scene);
    });
  }
  const now = env.now();
  for (const record of collected.records) {
    env.telemetry('app.webview_crash', { kind: record.kind, webview: record.webview === 'main' ? 'main' : 'other' });
  }
  const countedTimes = collected.records.filter(isCounted).map((r) => r.atMs);
  if (countedTimes.length) {
    const newest = Math.max(...countedTimes);
    if (now - newest < RECENT_MS) state.latestCountedAt = newest;
  }
  let decision = decide(env, collected, now);
  writeHistory(env, collected.records, now);
  const boot = bootFailureScene(env, now);
  if (boot && decision.show !== 'page') decision = { show: 'page', scene: boot };

  if (decision.show === 'page' && decision.scene) {
    state.pendingScene = decision.scene;
    writeJson(env.settings(), LAST_SCENE_KEY, decision.scene);
  } else if (decision.show === 'home' && decision.scene) {
    writeJson(env.settings(), LAST_SCENE_KEY, decision.scene);
    if (decision.interrupted) state.toast = 'killed';
  } else if (decision.show === 'toast') {
    state.toast = 'reclaimed';
  }
  return decision;
}

interface DecisionState {
  pendingScene: CrashScene | null;
  toast: RecoveryToast | null;
  latestCountedAt: number | undefined;
}

/** What the root layout reads of the start-up decision: the crash page's scene and the recovery toast. */
export interface CrashRecoveryView {
  /** The scene the crash page shows in place of the screen; none once dismissed. */
  currentScene(): CrashScene | null;
  subscribe(listener: () => void): () => void;
  dismissScene(): void;
  /** The toast a quiet recovery left, handed out once. */
  takeToast(): RecoveryToast | null;
  /** The kept scene of the last crash while it may still be reported (not reported, under seven days). */
  lastScene(now: number): CrashScene | null;
  /** Marks the kept scene taken at `atMs` as reported; a newer one stays. */
  markSceneReported(atMs: number): void;
}

/**
 * The page's crash recovery: the start-up decision (made once, later calls answer the same), the
 * crash page's scene it leaves, the recovery toast and the time of the latest counted crash.
 */
export class CrashRecovery implements CrashRecoveryView {
  private readonly state: DecisionState = { pendingScene: null, toast: null, latestCountedAt: undefined };
  private decided: Promise<CrashDecision> | null = null;
  private readonly listeners = new Set<() => void>();

  /** `settings`: the page's settings storage, where the crash history and the last scene are kept. */
  constructor(private readonly settings: Pick<Storage, 'getItem' | 'setItem'>) {}

  /** Decides over `env`; the page's own environment by default. */
  decide(env: CrashEnvironment = pageEnvironment(this.settings)): Promise<CrashDecision> {
    this.decided ??= runDecision(env, this.state)
      .catch(() => ({ show: 'none' as const }))
      .then((decision) => {
        this.notify();
        return decision;
      });
    return this.decided;
  }

  readonly currentScene = (): CrashScene | null => this.state.pendingScene;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  dismissScene(): void {
    this.state.pendingScene = null;
    this.notify();
  }

  takeToast(): RecoveryToast | null {
    const toast = this.state.toast;
    this.state.toast = null;
    return toast;
  }

  lastScene(now: number): CrashScene | null {
    return readLastCrashScene(now, { settings: () => this.settings });
  }

  markSceneReported(atMs: number): void {
    markCrashSceneReported(atMs, { settings: () => this.settings });
  }

  /** The latest counted crash, while it is recent. */
  lastCrashAt(now = Date.now()): number | undefined {
    const at = this.state.latestCountedAt;
    return at !== undefined && now - at < RECENT_MS ? at : undefined;
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

// ---- platform helpers -------------------------------------------------------------------------

export type MobilePlatform = 'android' | 'ios';

export function detectMobilePlatform(userAgent: string, touchPoints = 0): MobilePlatform | undefined {
  if (/android/i.test(userAgent)) return 'android';
  if (/iPhone|iPad|iPod/.test(userAgent) || (/Macintosh/.test(userAgent) && touchPoints > 0)) return 'ios';
  return undefined;
}

export function applyPlatformAttributes(os: string, family: string, formFactor: string): void {
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  if (family === 'mobile' && (os === 'ios' || os === 'android')) {
    root.dataset.platform = os;
    if (formFactor === 'phone') root.dataset.family = 'mobile';
    else delete root.dataset.family;
    return;
  }
  delete root.dataset.platform;
  delete root.dataset.family;
}

export function watchPlatformAttributes(): () => void {
  const nav = typeof navigator === 'undefined' ? undefined : navigator;
  const detected = detectMobilePlatform(nav?.userAgent ?? '', nav?.maxTouchPoints ?? 0);
  applyPlatformAttributes(detected ?? '', detected ? 'mobile' : '', currentFormFactor());
  const fromCapabilities = () => {
    const capabilities = getCapabilities();
    applyPlatformAttributes(capabilities.os, capabilities.family, currentFormFactor());
  };
  const stopCapabilities = onCapabilitiesChange(fromCapabilities);
  const stopFormFactor = onFormFactorChange(fromCapabilities);
  return () => {
    stopCapabilities();
    stopFormFactor();
  };
}
