/**
 * Whether the page has shown the workbench (the layout of the signed-in pages) yet. Work that
 * pays off only once a conversation can be opened waits for it: on the sign-in page it would
 * only hold memory, and a user who never signs in never needs it.
 */
let shown = false;
const waiting = new Set<() => void>();

/** The workbench is on screen; the callbacks waiting for it run now, once each. */
export function markWorkbenchShown(): void {
  if (shown) return;
  shown = true;
  const callbacks = [...waiting];
  waiting.clear();
  for (const callback of callbacks) callback();
}

/**
 * Runs `callback` once the workbench has been shown: at once when it has been already. The
 * answer forgets a callback that has not run yet.
 */
export function whenWorkbenchShown(callback: () => void): () => void {
  if (shown) {
    callback();
    return () => {};
  }
  waiting.add(callback);
  return () => {
    waiting.delete(callback);
  };
}
