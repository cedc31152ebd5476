// Text layout for the share poster's canvas: fonts, line wrapping that treats CJK text character
// by character, balanced wrapping, and markdown flattened into blocks a canvas can draw.

const SANS = [
  '"PingFang SC"',
  '"HarmonyOS Sans SC"',
  'MiSans',
  '"Hiragino Sans GB"',
  '"Microsoft YaHei UI"',
  '"Microsoft YaHei"',
  '"Noto Sans CJK SC"',
  '"Source Han Sans SC"',
  'system-ui',
  '-apple-system',
  '"Segoe UI"',
  'sans-serif',
].join(', ');
const MONO = [
  '"JetBrains Mono Variable"',
  '"SF Mono"',
  'Menlo',
  'Consolas',
  '"Noto Sans Mono CJK SC"',
  'monospace',
].join(', ');

/** A canvas font string: "<weight> <size>px <families>". */
export function posterFont(size: number, weight = 400, family: 'sans' | 'mono' = 'sans'): string {
  return `${weight} ${size}px ${family === 'mono' ? MONO : SANS}`;
}

/** What the layout needs of a canvas context. */
export interface TextMeasurer {
  measureText(text: string): { width: number };
}

export const ELLIPSIS = '…';

// Characters that wrap one by one: CJK ideographs, kana, Hangul and full-width forms.
const CJK =
  /[\u1100-\u11ff\u2e80-\u2fdf\u3000-\u30ff\u3100-\u31ff\u3200-\u9fff\ua960-\ua97f\uac00-\ud7af\uf900-\ufaff\ufe30-\ufe4f\uff00-\uffef]|[\u{20000}-\u{3134f}]/u;
// Closing punctuation may hang past the line end rather than start the next line.
const CLOSING = /^[，。、；：！？）」』】》〉”’…,.;:!?)\]}%]+\s*$/;

function tokens(line: string): string[] {
  const out: string[] = [];
  let word = '';
  for (const ch of line) {
    if (CJK.test(ch)) {
      if (word) out.push(word);
      word = '';
      out.push(ch);
    } else if (/\s/.test(ch)) {
      word += ch;
    } else {
      // A blank ends a word: the next character starts a new one.
      if (word && /\s$/.test(word)) {
        out.push(word);
        word = '';
      }
      word += ch;
    }
  }
  if (word) out.push(word);
  // Blanks after a CJK character stay with it.
  const merged: string[] = [];
  for (const t of out) {
    const last = merged[merged.length - 1];
    if (last !== undefined && /^\s+$/.test(t)) merged[merged.length - 1] = last + t;
    else merged.push(t);
  }
  return merged;
}

/** The longest start of `text` that fits with the ellipsis after it. */
function shorten(ctx: TextMeasurer, text: string, width: number): string {
  const chars = Array.from(text.trimEnd());
  while (chars.length > 0 && ctx.measureText(chars.join('') + ELLIPSIS).width > width) chars.pop();
  return chars.join('').trimEnd() + ELLIPSIS;
}

function wrap(ctx: TextMeasurer, text: string, width: number, maxLines: number): { lines: string[]; cut: boolean } {
  const fits = (s: string) => ctx.measureText(s.trimEnd()).width <= width;
  const lines: string[] = [];
  const paragraphs = text.replace(/\r\n?/g, '\n').split('\n');
  for (const paragraph of paragraphs) {
    let line = '';
    const push = () => {
      lines.push(line.trimEnd());
      line = '';
    };
    for (const token of tokens(paragraph)) {
      if (fits(line + token) || (line && CLOSING.test(token))) {
        line += token;
        continue;
      }
      if (line) push();
      const piece = token;
      if (fits(piece)) {
        line = piece;
        continue;
      }
      // Wider than a whole line: character by character.
      for (const ch of piece) {
        if (line && !fits(line + ch)) push();
        line += ch;
      }
    }
    push();
  }
  if (lines.length <= maxLines) return { lines, cut: false };
  const kept = lines.slice(0, maxLines);
  kept[maxLines - 1] = shorten(ctx, kept[maxLines - 1] as string, width);
  return { lines: kept, cut: true };
}

/** Wraps `text` into at most `maxLines` lines of `width`; a cut last line ends with "…". */
export function wrapPosterText(ctx: TextMeasurer, text: string, width: number, maxLines: number): string[] {
  return wrap(ctx, text, width, maxLines).lines;
}

/**
 * Wraps like `wrapPosterText` into the same number of lines, but as narrow as that stays possible
 * without a cut, so the lines come out of even length.
 */
export function balancePosterText(ctx: TextMeasurer, text: string, width: number, maxLines: number): string[] {
  const plain = wrap(ctx, text, width, maxLines);
  if (plain.cut || plain.lines.length < 2) return plain.lines;
  let lo = width * 0.55;
  let hi = width;
  let best = plain.lines;
  for (let i = 0; i < 9; i++) {
    const mid = (lo + hi) / 2;
    const tried = wrap(ctx, text, mid, maxLines);
    if (!tried.cut && tried.lines.length === plain.lines.length) {
      best = tried.lines;
      hi = mid;
    } else lo = mid;
  }
  return best;
}

/** `text` cut to fit `width` with an ellipsis, or as it is when it fits. */
export function ellipsizePosterText(ctx: TextMeasurer, text: string, width: number): string {
  return ctx.measureText(text).width <= width ? text : shorten(ctx, text, width);
}

/** `text` cut to `max` characters, ending with "…" when it was longer. */
export function cutText(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length <= max ? text : chars.slice(0, max).join('').trimEnd() + ELLIPSIS;
}

export type PosterBlock =
  | { type: 'code'; text: string }
  | { type: 'heading'; level: number; text: string }
  | { type: 'rule' }
  | { type: 'bullet'; marker: string; depth: number; text: string }
  | { type: 'quote'; text: string }
  | { type: 'paragraph'; text: string };

/** Inline markdown dropped: images, link targets, tags and emphasis marks. */
export function stripInlineMarkdown(text: string): string {
  return text
    .replace(/!\[[^\]]*\]\([^)]*\)/g, '')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/<\/?[A-Za-z][^>]*>/g, '')
    .replace(/(\*\*|__|~~)(.+?)\1/g, '$2')
    .replace(/(^|[^\w*])[*_](\S(?:.*?\S)?)[*_](?=[^\w*]|$)/g, '$1$2')
    .replace(/`([^`]*)`/g, '$1');
}

const BULLET = /^(\s*)([-*+]|\d+[.)])\s+(?:\[([ xX])\]\s+)?(.*)$/;
const TABLE_RULE = /^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/;

/** Markdown as blocks the poster draws: code, headings, rules, bullets, quotes and paragraphs. */
export function markdownToPosterBlocks(text: string): PosterBlock[] {
  const blocks: PosterBlock[] = [];
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  let paragraph: string[] = [];
  let quote: string[] = [];
  const flush = () => {
    if (paragraph.length) blocks.push({ type: 'paragraph', text: stripInlineMarkdown(paragraph.join(' ')) });
    if (quote.length) blocks.push({ type: 'quote', text: stripInlineMarkdown(quote.join(' ')) });
    paragraph = [];
    quote = [];
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i] as string;
    const fence = /^\s*(```|~~~)/.exec(line);
    if (fence) {
      flush();
      const code: string[] = [];
      for (i++; i < lines.length && !(lines[i] as string).trimStart().startsWith(fence[1] as string); i++)
        code.push((lines[i] as string).replace(/\t/g, '  '));
      while (code.length && !code[code.length - 1]?.trim()) code.pop();
      blocks.push({ type: 'code', text: code.join('\n') });
      continue;
    }
    if (!line.trim()) {
      flush();
      continue;
    }
    const heading = /^(#{1,6})\s+(.*)$/.exec(line);
    if (heading) {
      flush();
      blocks.push({
        type: 'heading',
        level: (heading[1] as string).length,
        text: stripInlineMarkdown((heading[2] as string).replace(/\s+#+\s*$/, '')),
      });
      continue;
    }
    if (/^\s*([-*_])(\s*\1){2,}\s*$/.test(line)) {
      flush();
      blocks.push({ type: 'rule' });
      continue;
    }
    const bullet = BULLET.exec(line);
    if (bullet) {
      flush();
      const mark = bullet[2] as string;
      const task = bullet[3];
      const marker = task !== undefined ? (task === ' ' ? '☐' : '☑') : /\d/.test(mark) ? mark : '•';
      const depth = Math.min(3, Math.floor((bullet[1] as string).replace(/\t/g, '  ').length / 2));
      blocks.push({ type: 'bullet', marker, depth, text: stripInlineMarkdown(bullet[4] as string) });
      continue;
    }
    const last = blocks[blocks.length - 1];
    if (/^\s+\S/.test(line) && last?.type === 'bullet' && !paragraph.length && !quote.length) {
      last.text += ' ' + stripInlineMarkdown(line.trim());
      continue;
    }
    if (/^\s*>/.test(line)) {
      if (paragraph.length) {
        blocks.push({ type: 'paragraph', text: stripInlineMarkdown(paragraph.join(' ')) });
        paragraph = [];
      }
      quote.push(line.replace(/^\s*>\s?/, ''));
      continue;
    }
    if (/^\s*\|.*\|\s*$/.test(line)) {
      flush();
      if (TABLE_RULE.test(line)) continue;
      const cells = line
        .trim()
        .replace(/^\|/, '')
        .replace(/\|$/, '')
        .split('|')
        .map((c) => stripInlineMarkdown(c.trim()));
      blocks.push({ type: 'paragraph', text: cells.join('  ·  ') });
      continue;
    }
    if (quote.length) flush();
    paragraph.push(line.trim());
  }
  flush();
  return blocks;
}

/** One plain text of a markdown document, for a summary line: at most `max` characters plus "…". */
export function plainSummary(text: string, max = 400): string {
  const plain = text
    .replace(/\r\n?/g, '\n')
    .replace(/^---\n[\s\S]*?\n---(\n|$)/, '')
    .replace(/^\s*(```|~~~)[^\n]*\n[\s\S]*?(\n\s*\1[^\n]*|$)/gm, '')
    .replace(/!\[[^\]]*\]\([^)]*\)/g, '')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/<\/?[A-Za-z][^>]*>/g, '')
    .replace(/^\s*#{1,6}\s+/gm, '')
    .replace(/^\s*>\s?/gm, '')
    .replace(/^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/gm, '')
    .replace(/^(\s*)(?:[-*+]|\d+[.)])\s+/gm, '$1• ')
    .replace(/[ \t]+/g, ' ')
    .replace(/ *\n */g, '\n')
    .replace(/\n{2,}/g, '\n')
    .trim();
  return cutText(plain, max);
}
