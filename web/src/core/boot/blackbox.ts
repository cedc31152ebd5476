import { callLocalNative } from '../host/callNative';
import { onError, recentErrors } from './errorRing';

export interface BlackboxSource {
  appVersion: string;
  route: () => string;
  busy: () => string[];
}

interface TrailEntry {
  at: number;
  event: string;
}

const TRAIL_MAX = 30;
const TICK_MS = 1000;
const CHANGED_WRITE_MS = 5000;
const HEARTBEAT_MS = 15000;
const DOM_COUNT_TTL_MS = 30000;
const TAP_REPEAT_MS = 1000;
const ROLES = new Set(['button', 'menuitem', 'tab', 'option', 'switch']);

let stopCurrent: (() => void) | null = null;

export function deviceOf(ua: string, touchPoints: number): string {
  const ios = /iPhone|iPad|iPod/.test(ua) || (ua.includes('Macintosh') && touchPoints > 0);
  if (ios) {
    const version = /OS (\d+)[._](\d+)/.exec(ua);
    return version ? `ios ${version[1]}.${version[2]}` : 'ios';
  }
  if (/Android/i.test(ua)) return 'android';
  if (ua.includes('Windows')) return 'windows';
  if (ua.includes('Macintosh')) return 'macos';
  if (ua.includes('Linux')) return 'linux';
  return 'unknown';
}

/** Label of the control a press landed on, or null when it was not on a control. */
export function controlLabel(target: EventTarget | null): string | null {
  let el = target instanceof Element ? target : null;
  while (el) {
    const tag = el.tagName.toLowerCase();
    const role = el.getAttribute('role');
    const isControl =
      tag === 'button' ||
      (tag === 'a' && el.hasAttribute('href')) ||
      tag === 'input' ||
      tag === 'textarea' ||
      tag === 'select' ||
      (role !== null && ROLES.has(role));
    if (isControl) {
      let label = role ?? tag;
      const svg = el.querySelector('svg');
      const icon = svg ? [...svg.classList].find((c) => c.startsWith('lucide-') && c !== 'lucide') : undefined;
      if (icon) label += `·${icon.slice('lucide-'.length)}`;
      return label;
    }
    el = el.parentElement;
  }
  return null;
}

/** Keeps a small, frequently refreshed description of the page in the native half. */
export function startBlackboxRecorder(source: BlackboxSource, now: () => number = Date.now): () => void {
  stopCurrent?.();
  const startedAt = now();
  const trail: TrailEntry[] = [];
  let trailChanged = false;
  let lastWriteAt = 0;
  let lastSignature = '';
  let domCount: { at: number; value: number } | null = null;
  let lastInputAt: number | undefined;
  let lastTap: { at: number; label: string } | null = null;
  let route = source.route();
  let busy = new Set(source.busy());

  const add = (event: string) => {
    trail.push({ at: now(), event: event.slice(0, 120) });
    if (trail.length > TRAIL_MAX) trail.shift();
    trailChanged = true;
  };

  const domNodes = () => {
    if (!domCount || now() - domCount.at >= DOM_COUNT_TTL_MS) {
      domCount = { at: now(), value: document.getElementsByTagName('*').length };
    }
    return domCount.value;
  };

  const memory = () => {
    const perf = performance as Performance & { memory?: { usedJSHeapSize?: number; jsHeapSizeLimit?: number } };
    const m = perf.memory;
    if (!m || typeof m.usedJSHeapSize !== 'number' || typeof m.jsHeapSizeLimit !== 'number') return undefined;
    return { usedMB: Math.round(m.usedJSHeapSize / 1048576), limitMB: Math.round(m.jsHeapSizeLimit / 1048576) };
  };

  const write = (forced: boolean) => {
    const mem = memory();
    const errors = recentErrors(5).reverse();
    const busyList = [...busy];
    const signature = JSON.stringify([
      route,
      document.visibilityState !== 'hidden',
      busyList,
      mem ? mem.usedMB : null,
      errors[errors.length - 1]?.at ?? null,
      trail[trail.length - 1]?.at ?? null,
    ]);
    const changed = trailChanged || signature !== lastSignature;
    const since = now() - lastWriteAt;
    if (!forced && since < (changed ? CHANGED_WRITE_MS : HEARTBEAT_MS)) return;
    lastWriteAt = now();
    lastSignature = signature;
    trailChanged = false;
    const root = document.documentElement;
    const scene: Record<string, unknown> = {
      v: 1,
      at: now(),
      startedAt,
      appVersion: source.appVersion,
      device: deviceOf(navigator.userAgent, navigator.maxTouchPoints ?? 0),
      route: route ?? '',
      visible: document.visibilityState !== 'hidden',
      busy: busyList,
    };
    if (mem) scene.memory = mem;
    scene.domNodes = domNodes();
    scene.env = {
      theme: root.getAttribute('data-theme'),
      layout: root.getAttribute('data-layout'),
      dark: root.classList.contains('dark'),
      glass: root.getAttribute('data-glass') !== 'off',
      viewport: `${window.innerWidth}x${window.innerHeight}@${Math.round((window.devicePixelRatio || 1) * 100) / 100}`,
      online: navigator.onLine,
    };
    if (lastInputAt !== undefined) scene.lastInputAt = lastInputAt;
    scene.errors = errors;
    scene.trail = trail.map((entry) => ({ ...entry }));
    callLocalNative('blackbox_put', { scene: JSON.stringify(scene) }).catch(() => undefined);
  };

  const tick = () => {
    const nextRoute = source.route();
    if (nextRoute !== route) {
      route = nextRoute;
      add(`route ${nextRoute}`);
      domCount = null;
    }
    const nextBusy = new Set(source.busy());
    for (const id of nextBusy) if (!busy.has(id)) add(`turn.start ${id}`);
    for (const id of busy) if (!nextBusy.has(id)) add(`turn.end ${id}`);
    busy = nextBusy;
    write(false);
  };

  add(`boot ${route}`);
  const stopErrors = onError((errorSource) => add(`error ${errorSource}`));
  const onPointer = (event: Event) => {
    lastInputAt = now();
    const label = controlLabel(event.target);
    if (!label) return;
    if (lastTap && lastTap.label === label && now() - lastTap.at < TAP_REPEAT_MS) return;
    lastTap = { at: now(), label };
    add(`tap ${label}`);
  };
  const onKey = () => {
    lastInputAt = now();
  };
  const onVisibility = () => {
    add(document.visibilityState === 'hidden' ? 'hidden' : 'visible');
    tick();
    write(true);
  };
  const options = { capture: true, passive: true } as const;
  document.addEventListener('pointerdown', onPointer, options);
  document.addEventListener('keydown', onKey, options);
  document.addEventListener('visibilitychange', onVisibility);
  const timer = setInterval(tick, TICK_MS);
  write(true);

  const stop = () => {
    clearInterval(timer);
    stopErrors();
    document.removeEventListener('pointerdown', onPointer, options);
    document.removeEventListener('keydown', onKey, options);
    document.removeEventListener('visibilitychange', onVisibility);
    if (stopCurrent === stop) stopCurrent = null;
  };
  stopCurrent = stop;
  return stop;
}
