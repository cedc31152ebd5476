/**
 * Who holds the browser. The user's hold (`browserHeld`) is set from the live view, locally or over
 * remote control, and suspends the agent's page-changing actions until released; nothing but the
 * user clears it.
 */

type Listener = (held: boolean) => void;

let userHeld = false;
const listeners = new Set<Listener>();

export function browserHeld(): boolean {
  return userHeld;
}

/** The user's hold ("browser.hold"); listeners hear every change. */
export function setBrowserHeld(held: boolean): void {
  if (userHeld === held) return;
  userHeld = held;
  for (const listener of [...listeners]) listener(held);
}

export function onBrowserHeldChange(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** 0 at once without a hold; else waits until the user lets go (or the signal aborts): the ms waited. */
export function waitWhileBrowserHeld(signal?: AbortSignal): Promise<number> {
  if (!userHeld) return Promise.resolve(0);
  const start = Date.now();
  return new Promise((resolve) => {
    const finish = () => {
      stop();
      signal?.removeEventListener('abort', finish);
      resolve(Date.now() - start);
    };
    const stop = onBrowserHeldChange((held) => {
      if (!held) finish();
    });
    if (signal?.aborted) finish();
    else signal?.addEventListener('abort', finish, { once: true });
  });
}
