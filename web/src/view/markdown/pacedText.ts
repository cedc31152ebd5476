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
 *
 * While the answer streams, its updates render in the background (a deferred value), in slices
 * between frames: an update whose blocks took 20-25 ms held its frame for all of it, so the gaps
 * between frames reached 50-90 ms whenever a block began or the last block was long.
 */
import { useDeferredValue, useEffect, useLayoutEffect, useReducer, useRef } from 'react';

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
  /** The text last committed to the page. */
  shown: string | null;
  /** The text last handed to the background render; differs from `shown` while it runs. */
  asked: string | null;
  /** `asked` is a piece of a backlog. */
  cut: boolean;
  started: number;
  readyAt: number;
}

const clock = () => performance.now();

/**
 * The text to render now: `text` itself unless it is streaming and the last update is still
 * rendering or its wait is running.
 *
 * While `live`, the returned text is a deferred value: an update's blocks render in the
 * background, in slices between frames, so an update that costs tens of milliseconds no longer
 * holds one frame for all of them. Its cost is measured from the start of that render to its
 * commit, and the next text is handed over only once it committed (a newer text would restart
 * it, and a long block would then never finish). A text that is not live renders at once.
 */
export function usePacedText(text: string, live: boolean, now: () => number = clock): string {
  const [, wake] = useReducer((n: number) => n + 1, 0);
  const pace = useRef<Pace>({ shown: null, asked: null, cut: false, started: 0, readyAt: 0 });
  const p = pace.current;
  const rendering = p.asked !== p.shown;
  const held = live && p.asked !== null && text !== p.asked && (rendering || now() < p.readyAt);
  const out = held ? p.asked! : live && p.asked !== null ? nextReveal(p.asked, text) : text;
  const deferred = useDeferredValue(out);
  const shown = live ? deferred : out;
  // A piece of a backlog is itself bounded: the next piece follows in the next frame, no wait.
  const cut = out !== text && !held;
  if (shown !== p.shown) p.started = now();
  useLayoutEffect(() => {
    if (out === p.asked) return;
    p.asked = out;
    p.cut = cut;
  }, [out, cut, p]);
  // Children render between this component's render and its layout effects, so the span is the
  // update's own cost (rendering and committing its blocks, with the frames painted between
  // the slices of a background render).
  useLayoutEffect(() => {
    if (shown === p.shown) return;
    const end = now();
    const cost = end - p.started;
    p.shown = shown;
    p.readyAt = !p.cut && cost >= PACE_MIN_COST_MS ? end + Math.min(PACE * cost, PACE_MAX_WAIT_MS) : 0;
  }, [shown, p, now]);
  // Held text shows once the wait is over, and the next text follows a background render once
  // it committed; a piece of a backlog is followed by the next one in the next frame, so each
  // frame paints between two pieces.
  const pending = shown !== text;
  useEffect(() => {
    // A render of this component would restart the background one; its commit comes back here.
    if (!pending || p.asked !== p.shown) return;
    const wait = p.readyAt - now();
    if (wait > 0 || typeof requestAnimationFrame !== 'function') {
      const timer = setTimeout(wake, Math.max(0, wait));
      return () => clearTimeout(timer);
    }
    const frame = requestAnimationFrame(wake);
    return () => cancelAnimationFrame(frame);
  }, [pending, shown, out, text, p, now]);
  return shown;
}
