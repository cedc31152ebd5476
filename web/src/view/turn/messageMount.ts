/** Signals between the message lists and the code that scrolls to a message or waits for them. */

export const MOUNT_ALL_EVENT = 'quorvik:mount-all-messages';
export const SCROLL_INTENT_EVENT = 'chat:scroll-intent';

let mounting = 0;

export function requestMountAllMessages(): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(new Event(MOUNT_ALL_EVENT));
}

/** Counts a list that still has unmounted messages; the release lowers the count exactly once. */
export function registerMountingList(): () => void {
  mounting += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    mounting -= 1;
  };
}

export function anyListMounting(): boolean {
  return mounting > 0;
}
