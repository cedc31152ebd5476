/**
 * Pacing of a streaming answer's updates by what they cost. Each update renders the growing last
 * block again whole: the markdown pipeline parses, sanitises and builds elements for all of it, so
 * an 80-row table or a long code block costs tens of milliseconds per update whatever was added.
 * After an update that took C ms the next one waits until PACE × C ms have passed since it ended,
 * so the answer takes at most about a quarter of the main thread and the frames in between paint.
 * Updates cheaper than a frame are never held, and once the stream ends its text shows at once.
 *
 * One update also adds a bounded piece of text: after a stall (a grammar built on first use, a
 * busy page) the text that arrived meanwhile is shown over the next frames instead of being
 * parsed and laid out in one long task. Pieces follow frame by frame without the wait, and a
 * piece grows with the backlog, so the shown text catches up; at a model's pace every update
 * shows all that arrived.
 */
import { useEffect, useLayoutEffect, useReducer, useRef } from 'react';

/** An update cheaper than this is not followed by a wait. */
export const PACE_MIN_COST_MS = 8;
const PACE = 3;
/** The longest wait after one update, however long it took. */
const PACE_MAX_WAIT_MS = 600;

/** The least text one update adds while the stream runs ahead. */
export const REVEAL_STEP_CHARS = 1200;
/** A backlog larger than a step is shown in at most about this many parts of equal size. */
const REVEAL_PARTS = 8;
// A cut moves back to the end of a line when one is this near.
const LINE_SLACK = 240;

/**
 * What to show next of a growing `text` when `shown` is on screen: all of it, or, when more
 * than a step arrived, a longer prefix ending at a line end where one is near, never inside
 * a surrogate pair. A text that does not continue `shown` is shown whole.
 */
export function nextReveal(shown: string, text: string): string {
  if (!text.startsWith(shown)) return text;
  const backlog = text.length - shown.length;
  const step = Math.max(REVEAL_STEP_CHARS, Math.ceil(backlog / REVEAL_PARTS));
  if (backlog <= step) return text;
  let cut = shown.length + step;
  const line = text.lastIndexOf('\n', cut - 1);
  if (line >= cut - LINE_SLACK && line >= shown.length) cut = line + 1;
  const unit = text.charCodeAt(cut - 1);
  if (unit >= 0xd800 && unit <= 0xdbff) cut += 1;
  return text.slice(0, cut);
}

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
  const out = held ? p.shown! : live && p.shown !== null ? nextReveal(p.shown, text) : text;
  const behind = out !== text;
  // A piece of a backlog is itself bounded: the next piece follows in the next frame, no wait.
  const piece = behind && !held;
  if (out !== p.shown) p.started = now();
  // Children render between this component's render and its layout effects, so the span is the
  // update's own cost (rendering and committing its blocks).
  useLayoutEffect(() => {
    if (out === p.shown) return;
    const end = now();
    const cost = end - p.started;
    p.shown = out;
    p.readyAt = !piece && cost >= PACE_MIN_COST_MS ? end + Math.min(PACE * cost, PACE_MAX_WAIT_MS) : 0;
  }, [out, piece, p, now]);
  // Held text shows once the wait is over; a piece of a backlog is followed by the next one
  // in the next frame, so each frame paints between two pieces.
  useEffect(() => {
    if (!behind) return;
    const wait = p.readyAt - now();
    if (wait > 0 || typeof requestAnimationFrame !== 'function') {
      const timer = setTimeout(wake, Math.max(0, wait));
      return () => clearTimeout(timer);
    }
    const frame = requestAnimationFrame(wake);
    return () => cancelAnimationFrame(frame);
  }, [behind, out, text, p, now]);
  return out;
}
