/** The live-view pair a controlling device calls: "browser.live" and "browser.hold". */
import { callNative } from '../../core/host/callNative';
import type { BrowserFrame } from '../../core/browser/records';
import { browserHeld, setBrowserHeld } from './hold';

/** {since} → the newest frame after that sequence number (or null) and whether the user holds the browser. */
export async function browserLive(args: unknown): Promise<{ frame: BrowserFrame | null; held: boolean }> {
  const since = (args as { since?: unknown } | null)?.since;
  const frame = await callNative<BrowserFrame | null>(
    'browser_frame',
    typeof since === 'number' && Number.isInteger(since) && since >= 0 ? { since } : {},
  );
  return { frame: frame ?? null, held: browserHeld() };
}

/** {held} → sets the user's hold; answers the hold as it now is. */
export function browserHold(args: unknown): { held: boolean } {
  const held = (args as { held?: unknown } | null)?.held;
  if (typeof held !== 'boolean') throw new Error('browser.hold requires held (a boolean)');
  setBrowserHeld(held);
  return { held: browserHeld() };
}
