/** Splitting of "<think>" blocks out of an assistant text, robust to tags quoted in code. */

export interface ThinkPart {
  think: boolean;
  text: string;
  open?: boolean;
}

const OPEN = '<think>';
const CLOSE = '</think>';
const FENCE_LINE = /^ {0,3}```/;

function lineStart(text: string, pos: number): number {
  return text.lastIndexOf('\n', pos - 1) + 1;
}

/** A tag inside an inline code span (odd backticks before it on the line, one after it) is not a tag. */
function isCounted(text: string, pos: number, tagLength: number): boolean {
  const start = lineStart(text, pos);
  let ticks = 0;
  for (let i = start; i < pos; i += 1) if (text[i] === '`') ticks += 1;
  if (ticks % 2 === 0) return true;
  let end = text.indexOf('\n', pos + tagLength);
  if (end < 0) end = text.length;
  return !text.slice(pos + tagLength, end).includes('`');
}

function nextCounted(text: string, tag: string, from: number, until = text.length): number {
  let pos = text.indexOf(tag, from);
  while (pos >= 0 && pos < until) {
    if (isCounted(text, pos, tag.length)) return pos;
    pos = text.indexOf(tag, pos + 1);
  }
  return -1;
}

function insideFence(text: string, pos: number): boolean {
  const before = text.slice(0, lineStart(text, pos));
  let fences = 0;
  for (const line of before.split('\n')) if (FENCE_LINE.test(line)) fences += 1;
  return fences % 2 === 1;
}

/** Stray closing tags in answer text are dropped, except inside fenced code. */
function dropStrayCloses(text: string, offset: number, whole: string): string {
  let out = '';
  let cursor = 0;
  let pos = nextCounted(text, CLOSE, 0);
  while (pos >= 0) {
    if (!insideFence(whole, offset + pos)) {
      out += text.slice(cursor, pos);
      cursor = pos + CLOSE.length;
    }
    pos = nextCounted(text, CLOSE, pos + 1);
  }
  return out + text.slice(cursor);
}

function firstMarker(text: string, from: number, until: number): number {
  const candidates = [text.indexOf('<tool_use ', from), text.indexOf('<turn_event ', from)].filter(
    (p) => p >= 0 && p < until,
  );
  return candidates.length ? Math.min(...candidates) : -1;
}

export function splitThinkBlocks(text: string): ThinkPart[] {
  const parts: ThinkPart[] = [];
  let pos = 0;
  while (pos < text.length) {
    const open = nextCounted(text, OPEN, pos);
    if (open < 0) {
      const rest = dropStrayCloses(text.slice(pos), pos, text);
      if (rest) parts.push({ think: false, text: rest });
      break;
    }
    const before = dropStrayCloses(text.slice(pos, open), pos, text);
    if (before) parts.push({ think: false, text: before });
    const bodyStart = open + OPEN.length;
    const nextOpen = nextCounted(text, OPEN, bodyStart);
    const stretchEnd = nextOpen < 0 ? text.length : nextOpen;
    const countedClose = nextCounted(text, CLOSE, bodyStart, stretchEnd);
    if (countedClose >= 0) {
      parts.push({ think: true, text: text.slice(bodyStart, countedClose) });
      pos = countedClose + CLOSE.length;
      continue;
    }
    const marker = firstMarker(text, bodyStart, stretchEnd);
    const plainClose = text.indexOf(CLOSE, bodyStart);
    if (plainClose >= 0 && plainClose < stretchEnd && (marker < 0 || plainClose < marker)) {
      parts.push({ think: true, text: text.slice(bodyStart, plainClose) });
      pos = plainClose + CLOSE.length;
      continue;
    }
    if (marker >= 0) {
      parts.push({ think: true, text: text.slice(bodyStart, marker) });
      pos = marker;
      continue;
    }
    if (nextOpen >= 0) {
      parts.push({ think: true, text: text.slice(bodyStart, nextOpen) });
      pos = nextOpen;
      continue;
    }
    parts.push({ think: true, text: text.slice(bodyStart), open: true });
    break;
  }
  return parts;
}

export interface SplitThinking {
  thinking: boolean;
  think: string;
  answer: string;
}

/** The reasoning and the answer of a text; `thinking` while the last block is still open. */
export function splitThinking(text: string): SplitThinking {
  const parts = splitThinkBlocks(text);
  const think = parts
    .filter((p) => p.think)
    .map((p) => p.text.trim())
    .filter(Boolean)
    .join('\n\n');
  const answer = parts
    .filter((p) => !p.think)
    .map((p) => p.text)
    .join('')
    .trim();
  const last = parts[parts.length - 1];
  return { thinking: Boolean(last?.think && last.open), think, answer };
}
