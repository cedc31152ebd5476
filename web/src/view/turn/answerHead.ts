/**
 * A list drawn at its bottom (a conversation just opened) shows the end of a long settled
 * answer first: while `AnswerHeadDeferred` is true, such an answer renders its last blocks as
 * markdown and the text above them as plain wrapped text, and the whole answer as markdown
 * once the list has painted. The first screenful then costs the markdown of what it shows.
 */
import { createContext } from 'react';

export const AnswerHeadDeferred = createContext(false);

/** Answers shorter than this render whole at once. */
export const DEFER_MIN_CHARS = 1000;
/** The markdown rendered first holds at least this many characters of the answer's end. */
export const TAIL_CHARS = 600;

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

/**
 * Splits `text` at a blank line between two top-level blocks (outside fenced code and display
 * math, the next line not indented) so the tail holds at least `tail` characters, as late as
 * possible; null when there is no such place.
 */
export function splitAnswerTail(text: string, tail: number): { head: string; tail: string } | null {
  let fence: string | null = null;
  let math = false;
  let best = -1;
  let offset = 0;
  let blankBefore = false;
  for (const line of text.split('\n')) {
    const start = offset;
    offset += line.length + 1;
    const marker = FENCE.exec(line)?.[1];
    if (fence) {
      if (marker && marker[0] === fence[0] && marker.length >= fence.length && !line.trim().slice(marker.length))
        fence = null;
      blankBefore = false;
      continue;
    }
    if (math) {
      if (line.trim() === '$$') math = false;
      blankBefore = false;
      continue;
    }
    const blank = line.trim() === '';
    // A top-level block starts here, after a blank line.
    if (!blank && blankBefore && !/^\s/.test(line) && start > 0 && text.length - start >= tail) best = start;
    if (marker) fence = marker;
    else if (line.trim() === '$$') math = true;
    blankBefore = blank;
  }
  if (best <= 0) return null;
  return { head: text.slice(0, best), tail: text.slice(best) };
}
