const INPUT_EVENTS = ['keydown', 'pointerdown'] as const;

/**
 * Runs the callback once, on the user's first key or pointer press in the page. Work that only
 * an action of the user can need (a conversation opened, a message typed) starts there instead
 * of at start-up. The answer removes the listeners without running it.
 */
export function afterFirstInput(callback: () => void, target: EventTarget = window): () => void {
  const fire = () => {
    stop();
    callback();
  };
  const stop = () => {
    for (const type of INPUT_EVENTS) target.removeEventListener(type, fire, true);
  };
  for (const type of INPUT_EVENTS) target.addEventListener(type, fire, { capture: true, passive: true });
  return stop;
}
