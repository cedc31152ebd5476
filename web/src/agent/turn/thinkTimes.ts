/** How long each think block of a streaming answer took, kept in the draft's `thinkTimes`. */
import { splitThinkBlocks } from '../../model';

export interface ThinkTime {
  start: number;
  end?: number;
}

/** The longest tag whose start may sit in the previous text's tail. */
const TAIL_BACK = 11;
const TAGS = ['<think>', '</think>', '<tool_use', '<turn_event'];
const THINK_TAG = /<\/?think>/;

/**
 * A tracker for one draft: called with each streamed text and the time, it answers the times of the
 * think blocks so far, the same list while nothing changed.
 */
export function thinkTimesTracker(initial: readonly ThinkTime[] = []): (text: string, now: number) => ThinkTime[] {
  // After a reload the end of an open block is unknown: it is closed where it started.
  let times: ThinkTime[] = initial.map((t) => (t.end === undefined ? { start: t.start, end: t.start } : { ...t }));
  let previous: string | undefined;
  return (text, now) => {
    if (previous !== undefined && text.startsWith(previous)) {
      const tail = text.slice(Math.max(0, previous.length - TAIL_BACK));
      const lastLine = text.slice(text.lastIndexOf('\n') + 1);
      const quiet = !TAGS.some((tag) => tail.includes(tag)) && !(tail.includes('`') && THINK_TAG.test(lastLine));
      if (quiet) {
        previous = text;
        return times;
      }
    }
    previous = text;
    const blocks = splitThinkBlocks(text).filter((p) => p.think);
    let changed = blocks.length < times.length;
    const next = blocks.map((block, i) => {
      const entry = times[i];
      if (!entry) {
        changed = true;
        return block.open ? { start: now } : { start: now, end: now };
      }
      if (entry.end === undefined && !block.open) {
        changed = true;
        return { start: entry.start, end: now };
      }
      return entry;
    });
    if (changed) times = next;
    return times;
  };
}

/** The length of one block, when it has ended after it started. */
export function thinkDuration(time: ThinkTime | undefined): number | undefined {
  return time?.end !== undefined && time.end > time.start ? time.end - time.start : undefined;
}
