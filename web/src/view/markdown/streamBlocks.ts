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
 */
import remend from 'remend';
import { parseMarkdownIntoBlocks } from 'streamdown';

// What makes the renderer treat an answer as one block (footnotes, link definitions).
const CROSS_BLOCK = /\[\^[\w-]{1,200}\]|^ {0,3}\[[^\]]+\]:/m;

/** A fresh splitter for one streaming answer: blocks of the repaired text, as the renderer splits them. */
export function createStreamBlocks(): (text: string) => string[] {
  let head = '';
  let settled: string[] = [];
  return (text) => {
    if (!text.startsWith(head) || CROSS_BLOCK.test(text)) {
      head = '';
      settled = [];
    }
    if (CROSS_BLOCK.test(text)) return parseMarkdownIntoBlocks(remend(text));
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
}
