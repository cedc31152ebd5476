/** Runs the callback once when the page is idle, at the latest after the time-out. */
export function runWhenIdle(callback: () => void, timeoutMs = 2000): void {
  const idle = (globalThis as { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => number })
    .requestIdleCallback;
  if (typeof idle === 'function') {
    idle(callback, { timeout: timeoutMs });
    return;
  }
  setTimeout(callback, Math.min(800, timeoutMs));
}
