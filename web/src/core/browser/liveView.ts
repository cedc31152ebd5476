/**
 * The live browser view: whether its panel is open, and where its frames come from (the active
 * computer names its source). The tool card's "Live view" button opens it as a floating panel over
 * the chat.
 */
import { callNative } from '../host/callNative';
import type { BrowserFrame } from './records';

/** Where the panel reads frames: how often, one poll, and (when it can) bringing a tab to the front. */
export interface LiveFrameSource {
  /** Milliseconds between polls; the panel's slow mode doubles it. */
  intervalMs: number;
  /** The newest frame after `since` (null: nothing newer), and whether the user holds the browser. */
  poll(since: number | null): Promise<{ frame: BrowserFrame | null; held?: boolean }>;
  /** Fronts a tab of the browser; absent where the source cannot. */
  front?(tab: string): Promise<void>;
}

/** This computer's browser through `browser_frame` and `browser_front`. */
export const localLiveSource: LiveFrameSource = {
  intervalMs: 350,
  async poll(since) {
    const frame = await callNative<BrowserFrame | null>('browser_frame', since === null ? {} : { since });
    return { frame: frame ?? null };
  },
  async front(tab) {
    await callNative('browser_front', { tab });
  },
};

/** A controlled computer's browser through its "browser.live" method, given the controller's call. */
export function remoteLiveSource(call: (method: string, args: unknown) => Promise<unknown>): LiveFrameSource {
  return {
    intervalMs: 1000,
    async poll(since) {
      const answer = (await call('browser.live', since === null ? {} : { since })) as {
        frame?: BrowserFrame | null;
        held?: boolean;
      } | null;
      return { frame: answer?.frame ?? null, held: answer?.held === true };
    },
  };
}

type Listener = (open: boolean) => void;
const listeners = new Set<Listener>();
let open = false;

/** Whether the floating panel is open. */
export function browserLiveOpen(): boolean {
  return open;
}

export function subscribeBrowserLive(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function setOpen(next: boolean): void {
  if (open === next) return;
  open = next;
  for (const listener of [...listeners]) listener(open);
}

/** What the "Live view" button does: opens the floating panel. */
export function openBrowserLive(): void {
  setOpen(true);
}

export function closeBrowserLive(): void {
  setOpen(false);
}
