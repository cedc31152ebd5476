/**
 * Runs `run` in a task of its own after the next frame, so what was just committed reaches the
 * screen first; without frames (no `requestAnimationFrame`), in the next task.
 */
export function afterNextPaint(run: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(run, 0));
  else setTimeout(run, 0);
}
