/**
 * Pacing of a streaming answer's updates by what they cost. Each update renders the growing last
 * block again whole: the markdown pipeline parses, sanitises and builds elements for all of it, so
 * an 80-row table or a long code block costs tens of milliseconds per update whatever was added.
 * After an update that took C ms the next one waits until PACE × C ms have passed since it ended,
 * so the answer takes at most about a quarter of the main thread and the frames in between paint.
 * Updates cheaper than a frame are never held, and once the stream ends its text shows at once.
 */
import { useEffect, useLayoutEffect, useReducer, useRef } from 'react';

/** An update cheaper than this is not followed by a wait. */
export const PACE_MIN_COST_MS = 8;
const PACE = 3;
/** The longest wait after one update, however long it took. */
const PACE_MAX_WAIT_MS = 600;

interface Pace {
  shown: string | null;
  started: number;
  readyAt: number;
}

const clock = () => performance.now();

/** The text to render now: `text` itself unless it is streaming and the last update's wait is running. */
export function usePacedText(text: string, live: boolean, now: () => number = clock): string {
  const [, wake] = useReducer((n: number) => n + 1, 0);
  const pace = useRef<Pace>({ shown: null, started: 0, readyAt: 0 });
  const p = pace.current;
  const held = live && p.shown !== null && text !== p.shown && now() < p.readyAt;
  const out = held ? p.shown! : text;
  if (out !== p.shown) p.started = now();
  // Children render between this component's render and its layout effects, so the span is the
  // update's own cost (rendering and committing its blocks).
  useLayoutEffect(() => {
    if (out === p.shown) return;
    const end = now();
    const cost = end - p.started;
    p.shown = out;
    p.readyAt = cost >= PACE_MIN_COST_MS ? end + Math.min(PACE * cost, PACE_MAX_WAIT_MS) : 0;
  }, [out, p, now]);
  useEffect(() => {
    if (!held) return;
    const timer = setTimeout(wake, Math.max(0, p.readyAt - now()));
    return () => clearTimeout(timer);
  }, [held, text, p, now]);
  return out;
}
