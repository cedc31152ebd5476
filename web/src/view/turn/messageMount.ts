/** Signals between the message lists and the code that scrolls to a message or waits for them. */

export const MOUNT_ALL_EVENT = 'quorvik:mount-all-messages';
export const SCROLL_INTENT_EVENT = 'chat:scroll-intent';

let mounting = 0;

export function requestMountAllMessages(): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(new Event(MOUNT_ALL_EVENT));
}

/** Adds one to a count through `step`; the release it answers takes the one away exactly once. */
function countOne(step: (by: 1 | -1) => void): () => void {
  step(1);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    step(-1);
  };
}

/** Counts a list that still has unmounted messages; the release lowers the count exactly once. */
export function registerMountingList(): () => void {
  return countOne((by) => {
    mounting += by;
  });
}

export function anyListMounting(): boolean {
  return mounting > 0;
}

let streaming = 0;
const whenSettled: (() => void)[] = [];

/**
 * Counts an answer whose text is still arriving and being painted; the release lowers the count
 * exactly once. Work that only prepares the page for later (the markdown warm-up) waits for none
 * to be left, so that it does not share the stream's frames.
 */
export function registerStreamingAnswer(): () => void {
  return countOne((by) => {
    streaming += by;
    if (streaming === 0) for (const callback of whenSettled.splice(0)) callback();
  });
}

export function anyAnswerStreaming(): boolean {
  return streaming > 0;
}

/** Runs `callback` once no answer is streaming: now, or when the last one ends. */
export function whenNoAnswerStreams(callback: () => void): void {
  if (streaming === 0) callback();
  else whenSettled.push(callback);
}
