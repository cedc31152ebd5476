/**
 * The blocks of an answer that is still streaming, found without re-reading what has settled.
 * The renderer's own path repairs the half-written end (closing an open fence, bold or math)
 * and splits the whole answer into blocks on every update, so each update costs the length of
 * the answer. Here blocks that are complete on their own settle once: every update repairs
 * and splits only the text after them, and settled blocks keep their strings, so their
 * rendered elements are reused as they are.
 *
 * A block settles once two more blocks follow it, it ends with a blank line, and the repair
 * has nothing to add to it on its own (no open fence, emphasis, code span or math), so the
 * repair of the whole answer would leave it as it is. Footnotes and link definitions refer
 * across blocks; an answer with either goes the whole way each time, as before.
 *
 * When the answer is complete the renderer splits it as it stands, without the repair. The
 * blocks settled while it streamed are already that text's blocks, so only the text after them
 * is split: the end of a long answer does not read the whole answer once more.
 */
import remend from 'remend';
import { parseMarkdownIntoBlocks } from 'streamdown';

// What makes the renderer treat an answer as one block (footnotes, link definitions).
export const CROSS_BLOCK = /\[\^[\w-]{1,200}\]|^ {0,3}\[[^\]]+\]:/m;

/**
 * Whether a growing text holds a footnote or link definition, reading only what is new: a match
 * that ends in the new text starts after the last `]` before it (a definition's label holds none,
 * and a footnote reference stays on one line), so the search starts at the line holding that
 * bracket. A text that does not continue the last one is read whole.
 */
export function createCrossBlockWatch(): (text: string) => boolean {
  let seen = '';
  let found = false;
  return (text) => {
    if (!text.startsWith(seen)) {
      seen = '';
      found = false;
    }
    if (!found) {
      const old = seen.length;
      // A `]` that was the last character may be a definition's, closed by the next one.
      const bracket = old >= 2 ? seen.lastIndexOf(']', old - 2) : -1;
      const from = bracket < 0 ? 0 : text.lastIndexOf('\n', bracket - 1) + 1;
      found = CROSS_BLOCK.test(from === 0 ? text : text.slice(from));
    }
    seen = text;
    return found;
  };
}

export interface StreamBlocks {
  /** The blocks of the repaired growing text, as the renderer splits them. */
  (text: string): string[];
  /** The blocks of the complete text, unrepaired, as the renderer splits a complete answer. */
  complete(text: string): string[];
}

/** A fresh splitter for one streaming answer. */
export function createStreamBlocks(): StreamBlocks {
  let head = '';
  let settled: string[] = [];
  const crossBlock = createCrossBlockWatch();
  const complete = (text: string): string[] => {
    if (!head || !text.startsWith(head) || crossBlock(text)) return parseMarkdownIntoBlocks(text);
    return [...settled, ...parseMarkdownIntoBlocks(text.slice(head.length))];
  };
  const streaming = (text: string): string[] => {
    const whole = crossBlock(text);
    if (whole || !text.startsWith(head)) {
      head = '';
      settled = [];
    }
    if (whole) return parseMarkdownIntoBlocks(remend(text));
    const tail = text.slice(head.length);
    const blocks = parseMarkdownIntoBlocks(remend(tail));
    let taken = 0;
    let offset = 0;
    for (let i = 0; i < blocks.length - 2; i += 1) {
      const block = blocks[i]!;
      if (!tail.startsWith(block, offset) || remend(block) !== block) break;
      offset += block.length;
      if (block.endsWith('\n\n')) taken = i + 1;
    }
    if (taken === 0) return settled.length ? [...settled, ...blocks] : blocks;
    const now = blocks.slice(0, taken);
    settled = [...settled, ...now];
    head += now.join('');
    return [...settled, ...blocks.slice(taken)];
  };
  return Object.assign(streaming, { complete });
}
