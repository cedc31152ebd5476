/**
 * Back-button handlers of Android: sheets, overlays and stacked pages register what the system back
 * button should close. Off Android registering does nothing, so callers need no platform checks.
 *
 * While a handler is registered the app's "back-button" event is listened to. A press first closes
 * an open dialog, alert dialog, menu or listbox (an Escape on the document body); otherwise the
 * newest handler runs. While such an element is open, a handler that sends Escape sits on top of the
 * stack (mutation observers watch for it), so it also closes first when pressed.
 */
import { useEffect, useRef } from 'react';
import { getCapabilities } from '../../core/host/nativeHost';
import { listen } from '../../core/shell/events';

type Handler = () => void;

export interface BackStackEnv {
  isAndroid: () => boolean;
  /** Subscribes to the back button; the answer (possibly late) unsubscribes. */
  onBack: (press: () => void) => Promise<() => void>;
}

const defaultEnv: BackStackEnv = {
  isAndroid: () => getCapabilities().os === 'android',
  onBack: (press) => listen('back-button', () => press()),
};

let env: BackStackEnv = defaultEnv;
const stack: Handler[] = [];
let unlisten: Promise<() => void> | null = null;
let observer: MutationObserver | null = null;
let escapeHandler: Handler | null = null;

const OPEN_OVERLAY = ['dialog', 'alertdialog', 'menu', 'listbox']
  .map((role) => `[role="${role}"][data-state="open"]`)
  .join(',');

function overlayOpen(): boolean {
  return typeof document !== 'undefined' && document.querySelector(OPEN_OVERLAY) !== null;
}

function sendEscape(): void {
  document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
}

function press(): void {
  if (overlayOpen()) {
    sendEscape();
    return;
  }
  stack[stack.length - 1]?.();
}

/** Keeps one Escape handler on the stack exactly while an overlay is open. */
function syncOverlay(): void {
  const open = overlayOpen();
  if (open && !escapeHandler) {
    escapeHandler = sendEscape;
    stack.push(escapeHandler);
  } else if (!open && escapeHandler) {
    const at = stack.lastIndexOf(escapeHandler);
    if (at >= 0) stack.splice(at, 1);
    escapeHandler = null;
  }
}

function start(): void {
  if (!unlisten) unlisten = env.onBack(press).catch(() => () => undefined);
  if (!observer && typeof MutationObserver !== 'undefined' && typeof document !== 'undefined') {
    observer = new MutationObserver(syncOverlay);
    observer.observe(document.body, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ['data-state', 'role'],
    });
  }
}

function stopWhenIdle(): void {
  if (stack.some((h) => h !== escapeHandler)) return;
  const pending = unlisten;
  unlisten = null;
  void pending?.then((off) => off());
  observer?.disconnect();
  observer = null;
  stack.length = 0;
  escapeHandler = null;
}

/** Registers what the back button closes; the answer removes it again. Nothing happens off Android. */
export function pushAndroidBack(handler: Handler): () => void {
  if (!env.isAndroid()) return () => undefined;
  const entry: Handler = () => handler();
  stack.push(entry);
  start();
  return () => {
    const at = stack.lastIndexOf(entry);
    if (at >= 0) stack.splice(at, 1);
    stopWhenIdle();
  };
}

/** While `active`, the back button runs `handler` (the newest registration first). */
export function useAndroidBack(active: boolean, handler: () => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => (active ? pushAndroidBack(() => latest.current()) : undefined), [active]);
}

/** How many handlers count now (the overlay's Escape included). */
export function androidBackDepth(): number {
  return stack.length;
}

export function _setBackStackEnvForTest(next: BackStackEnv | null): void {
  stack.length = 0;
  escapeHandler = null;
  observer?.disconnect();
  observer = null;
  unlisten = null;
  env = next ?? defaultEnv;
}
