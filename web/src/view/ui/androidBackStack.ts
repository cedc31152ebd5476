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
import { useServices, type BackStack } from '../services/ServicesProvider';

type Handler = () => void;

export interface BackStackEnv {
  isAndroid: () => boolean;
  /** Subscribes to the back button; the answer (possibly late) unsubscribes. */
  onBack: (press: () => void) => Promise<() => void>;
}

/** The app's own back button: Android's, delivered as the "back-button" event. */
export const hostBackStackEnv: BackStackEnv = {
  isAndroid: () => getCapabilities().os === 'android',
  onBack: (press) => listen('back-button', () => press()),
};

const OPEN_OVERLAY = ['dialog', 'alertdialog', 'menu', 'listbox']
  .map((role) => `[role="${role}"][data-state="open"]`)
  .join(',');

function overlayOpen(): boolean {
  return typeof document !== 'undefined' && document.querySelector(OPEN_OVERLAY) !== null;
}

function sendEscape(): void {
  document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
}

/** The page's one stack of back-button handlers; the root builds it over the host's back button. */
export class AndroidBackStack implements BackStack {
  private readonly stack: Handler[] = [];
  private unlisten: Promise<() => void> | null = null;
  private observer: MutationObserver | null = null;
  private escapeHandler: Handler | null = null;

  constructor(private readonly env: BackStackEnv) {}

  /** Registers what the back button closes; the answer removes it again. Nothing happens off Android. */
  push(handler: Handler): () => void {
    if (!this.env.isAndroid()) return () => undefined;
    const entry: Handler = () => handler();
    this.stack.push(entry);
    this.start();
    return () => {
      const at = this.stack.lastIndexOf(entry);
      if (at >= 0) this.stack.splice(at, 1);
      this.stopWhenIdle();
    };
  }

  /** How many handlers count now (the overlay's Escape included). */
  depth(): number {
    return this.stack.length;
  }

  private readonly press = (): void => {
    if (overlayOpen()) {
      sendEscape();
      return;
    }
    this.stack[this.stack.length - 1]?.();
  };

  /** Keeps one Escape handler on the stack exactly while an overlay is open. */
  private readonly syncOverlay = (): void => {
    const open = overlayOpen();
    if (open && !this.escapeHandler) {
      this.escapeHandler = sendEscape;
      this.stack.push(this.escapeHandler);
    } else if (!open && this.escapeHandler) {
      const at = this.stack.lastIndexOf(this.escapeHandler);
      if (at >= 0) this.stack.splice(at, 1);
      this.escapeHandler = null;
    }
  };

  private start(): void {
    if (!this.unlisten) this.unlisten = this.env.onBack(this.press).catch(() => () => undefined);
    if (!this.observer && typeof MutationObserver !== 'undefined' && typeof document !== 'undefined') {
      this.observer = new MutationObserver(this.syncOverlay);
      this.observer.observe(document.body, {
        subtree: true,
        childList: true,
        attributes: true,
        attributeFilter: ['data-state', 'role'],
      });
    }
  }

  private stopWhenIdle(): void {
    if (this.stack.some((h) => h !== this.escapeHandler)) return;
    const pending = this.unlisten;
    this.unlisten = null;
    void pending?.then((off) => off());
    this.observer?.disconnect();
    this.observer = null;
    this.stack.length = 0;
    this.escapeHandler = null;
  }
}

/** While `active`, the back button runs `handler` (the newest registration first). */
export function useAndroidBack(active: boolean, handler: () => void): void {
  const { backStack } = useServices();
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => (active ? backStack.push(() => latest.current()) : undefined), [active, backStack]);
}
