import { callLocalNative } from '../host/callNative';
import { getCapabilities, hasNativeHost, onCapabilitiesChange } from '../host/nativeHost';
import * as win from '../shell/plugins/window';

export type TitleBarMode = 'custom' | 'overlay' | 'none';

let mode: TitleBarMode = 'none';
const modeListeners = new Set<() => void>();
let lastCodexSent: boolean | null = null;

function ua(): string {
  return typeof navigator === 'undefined' ? '' : navigator.userAgent;
}

function isMacDesktop(): boolean {
  return ua().includes('Macintosh') && (typeof navigator === 'undefined' || !navigator.maxTouchPoints);
}

/** Tells the native window about the codex layout (its traffic lights move on a Mac). */
export function followCodexLayout(codex: boolean): void {
  if (!hasNativeHost() || !isMacDesktop() || lastCodexSent === codex) return;
  lastCodexSent = codex;
  callLocalNative('titlebar_set_codex_traffic_lights', { codex }).catch(() => undefined);
}

export function getTitleBarMode(): TitleBarMode {
  return mode;
}

export function onTitleBarModeChange(listener: () => void): () => void {
  modeListeners.add(listener);
  return () => {
    modeListeners.delete(listener);
  };
}

function applyMode(wanted: TitleBarMode | null, fullscreen: boolean): void {
  const next: TitleBarMode = wanted && !fullscreen ? wanted : 'none';
  const el = document.documentElement;
  if (next === 'none') el.removeAttribute('data-titlebar');
  else el.setAttribute('data-titlebar', next);
  if (next !== mode) {
    mode = next;
    for (const listener of [...modeListeners]) listener();
  }
}

function modeFromUserAgent(): TitleBarMode | null {
  if (!hasNativeHost()) return null;
  const agent = ua();
  if (agent.includes('Windows NT') || (agent.includes('Linux') && !agent.includes('Android'))) return 'custom';
  if (isMacDesktop()) return 'overlay';
  return null;
}

function osFromUserAgent(): string | null {
  if (!hasNativeHost()) return null;
  const agent = ua();
  if (agent.includes('Windows')) return 'windows';
  if (agent.includes('Macintosh')) return 'macos';
  if (agent.includes('Linux') && !agent.includes('Android')) return 'linux';
  return null;
}

function setOs(os: string | null): void {
  const el = document.documentElement;
  if (!os || os === 'web') el.removeAttribute('data-os');
  else el.setAttribute('data-os', os);
}

/** Title-bar mode and os markers on the root element; follows capabilities and full screen. */
export function installTitleBar(): () => void {
  if (typeof document === 'undefined' || typeof navigator === 'undefined') return () => undefined;
  let wanted = modeFromUserAgent();
  let fullscreen = false;
  applyMode(wanted, fullscreen);
  setOs(osFromUserAgent());
  const stopCaps = onCapabilitiesChange(() => {
    const caps = getCapabilities();
    if (caps.family === 'desktop' && caps.os === 'macos') wanted = 'overlay';
    else if (caps.family === 'desktop' && (caps.os === 'windows' || caps.os === 'linux')) wanted = 'custom';
    else wanted = null;
    applyMode(wanted, fullscreen);
    setOs(caps.os);
  });
  const check = () => {
    if (!hasNativeHost()) return;
    win
      .isWindowFullscreen()
      .then((value) => {
        fullscreen = value === true;
        applyMode(wanted, fullscreen);
      })
      .catch(() => undefined);
  };
  check();
  window.addEventListener('resize', check);
  return () => {
    window.removeEventListener('resize', check);
    stopCaps();
    applyMode('none', false);
    document.documentElement.removeAttribute('data-os');
  };
}

function guarded(op: () => Promise<unknown>): void {
  if (!hasNativeHost()) return;
  op().catch(() => undefined);
}

export const startWindowDrag = () => guarded(win.startWindowDragging);
export const toggleWindowMaximize = () => guarded(win.toggleMaximizeWindow);
export const minimizeWindow = () => guarded(win.minimizeWindow);
export const closeWindow = () => guarded(() => win.closeWindow());

export function onWindowMaximizedChange(listener: (maximized: boolean) => void): () => void {
  if (!hasNativeHost() || typeof window === 'undefined') return () => undefined;
  const report = () => {
    win
      .isWindowMaximized()
      .then((value) => listener(value === true))
      .catch(() => undefined);
  };
  report();
  window.addEventListener('resize', report);
  return () => window.removeEventListener('resize', report);
}
