import { callNative } from '../../core/host/callNative';
import { hasNativeHost } from '../../core/host/nativeHost';
import type { ApiClient, RiskSessionAnswer } from './client';

export const RISK_SLOT_COUNT = 33;
export const RISK_WARNING = '[risk] 采集失败，本次提交不带风控数据';

/** The user's interaction since start, for the risk snapshot. */
export interface BehaviourCounters {
  startedAt: number;
  mouseMoves: number;
  mouseDistance: number;
  keyPresses: number;
  scrolls: number;
  focusChanges: number;
  formFocusCount: number;
}

/** The device profile the native half collects. */
export interface NativeRiskProfile {
  machine_id?: string;
  platform?: string;
  os_version?: string;
  is_vm?: boolean;
  install_ts?: number;
  app_version?: string;
}

export type RiskSlot = string | number;

const counters: BehaviourCounters = {
  startedAt: Date.now(),
  mouseMoves: 0,
  mouseDistance: 0,
  keyPresses: 0,
  scrolls: 0,
  focusChanges: 0,
  formFocusCount: 0,
};
let installed = false;
let lastMouse: { x: number; y: number } | null = null;

/** Installs the passive listeners once and restarts the counters. */
export function startBehaviourCounters(
  target: Window | undefined = typeof window === 'undefined' ? undefined : window,
): void {
  Object.assign(counters, {
    startedAt: Date.now(),
    mouseMoves: 0,
    mouseDistance: 0,
    keyPresses: 0,
    scrolls: 0,
    focusChanges: 0,
    formFocusCount: 0,
  });
  lastMouse = null;
  if (installed || !target) return;
  installed = true;
  const passive = { passive: true } as const;
  target.addEventListener(
    'mousemove',
    (event: MouseEvent) => {
      counters.mouseMoves += 1;
      if (lastMouse)
        counters.mouseDistance += Math.abs(event.clientX - lastMouse.x) + Math.abs(event.clientY - lastMouse.y);
      lastMouse = { x: event.clientX, y: event.clientY };
    },
    passive,
  );
  target.addEventListener('keydown', () => (counters.keyPresses += 1), passive);
  target.addEventListener('scroll', () => (counters.scrolls += 1), { passive: true, capture: true });
  target.addEventListener(
    'focusin',
    (event: FocusEvent) => {
      counters.focusChanges += 1;
      const tag = (event.target as Element | null)?.tagName;
      if (tag === 'INPUT' || tag === 'TEXTAREA') counters.formFocusCount += 1;
    },
    passive,
  );
}

/** The native profile, or nothing without a host or on any failure. */
export async function collectNativeRisk(): Promise<NativeRiskProfile | undefined> {
  if (!hasNativeHost()) return undefined;
  try {
    const profile = await callNative<NativeRiskProfile>('collect_native_risk');
    return profile && typeof profile === 'object' ? profile : undefined;
  } catch {
    return undefined;
  }
}

function localStorageUsable(): boolean {
  try {
    const key = '__qv_risk_probe__';
    localStorage.setItem(key, '1');
    localStorage.removeItem(key);
    return true;
  } catch {
    return false;
  }
}

/** The 33 signals in their fixed order. */
export function buildRiskSnapshot(
  profile: NativeRiskProfile | undefined,
  now = Date.now(),
  stats: BehaviourCounters = counters,
): RiskSlot[] {
  const nav = typeof navigator === 'undefined' ? undefined : navigator;
  const scr = typeof screen === 'undefined' ? undefined : screen;
  const slots: RiskSlot[] = [
    '',
    '',
    scr && scr.width && scr.height ? `${scr.width}x${scr.height}` : '',
    new Date(now).getTimezoneOffset(),
    nav?.language ?? '',
    profile?.platform ?? '',
    nav?.hardwareConcurrency ?? 0,
    0,
    (nav?.maxTouchPoints ?? 0) > 0 ? 1 : 0,
    '',
    '',
    nav?.webdriver ? 1 : 0,
    0,
    localStorageUsable() ? 1 : 0,
    nav?.cookieEnabled ? 1 : 0,
    nav?.plugins?.length ?? 0,
    1,
    now - stats.startedAt,
    stats.mouseMoves,
    Math.round(stats.mouseDistance),
    stats.keyPresses,
    stats.scrolls,
    stats.focusChanges,
    stats.formFocusCount,
    0,
    0,
    'app',
    profile?.machine_id ?? '',
    profile?.os_version ?? '',
    profile?.is_vm ? 1 : 0,
    profile?.install_ts ?? 0,
    profile?.app_version ?? '',
    now,
  ];
  if (slots.length !== RISK_SLOT_COUNT)
    throw new Error(`Risk snapshot slot count mismatch: ${slots.length} != ${RISK_SLOT_COUNT}`);
  return slots;
}

function base64(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

/** Arranges the slots by the session's permutation and masks the JSON text with its key. */
export function encodeRiskSnapshot(session: Pick<RiskSessionAnswer, 'key' | 'perm'>, slots: RiskSlot[]): string {
  const key = session.key;
  const perm = session.perm;
  if (!Array.isArray(key) || key.length < 16 || !Array.isArray(perm) || perm.length !== RISK_SLOT_COUNT) {
    throw new Error('Risk session parameters are incomplete');
  }
  if (slots.length !== RISK_SLOT_COUNT) throw new Error(`Risk snapshot must have 33 slots, got ${slots.length}`);
  const values = perm.map((index) => slots[index]);
  const bytes = new TextEncoder().encode(JSON.stringify(values));
  for (let i = 0; i < bytes.length; i++) bytes[i] = bytes[i]! ^ (Number(key[i % 16]) & 0xff);
  return base64(bytes);
}

/** The risk fields of a check-in or registration; {} whenever anything fails. */
export async function riskPayload(api: ApiClient): Promise<Record<string, string>> {
  try {
    const session = await api.riskNativeSession();
    if (!session?.enabled || !session.sid || !session.field) return {};
    const snapshot = buildRiskSnapshot(await collectNativeRisk());
    return { _k: session.sid, [session.field]: encodeRiskSnapshot(session, snapshot) };
  } catch {
    console.warn(RISK_WARNING);
    return {};
  }
}
