/** Math delimiters brought to the dollar forms the math plugin reads, with prices left as text. */

/**
 * Text that may hold math once normalised: a dollar sign, or a fence naming math. Cheap, and
 * true for some texts without any.
 */
export function mightHoldMath(text: string): boolean {
  return text.includes('$') || text.includes('math');
}

const FENCE_OPEN = /^( {0,3})(`{3,}|~{3,})/;

/** Cuts text into code (fences, inline spans) and prose; code parts are kept verbatim. */
export function splitCode(text: string): { code: boolean; text: string }[] {
  const parts: { code: boolean; text: string }[] = [];
  const lines = text.split(/(?<=\n)/);
  let prose = '';
  let i = 0;
  const pushProse = () => {
    if (!prose) return;
    let last = 0;
    for (const m of prose.matchAll(/`[^`\n]+`/g)) {
      if (m.index! > last) parts.push({ code: false, text: prose.slice(last, m.index) });
      parts.push({ code: true, text: m[0] });
      last = m.index! + m[0].length;
    }
    if (last < prose.length) parts.push({ code: false, text: prose.slice(last) });
    prose = '';
  };
  while (i < lines.length) {
    const open = FENCE_OPEN.exec(lines[i]!);
    if (!open) {
      prose += lines[i]!;
      i += 1;
      continue;
    }
    pushProse();
    const [, indent, fence] = open;
    let block = lines[i]!;
    i += 1;
    while (i < lines.length) {
      const line = lines[i]!;
      block += line;
      i += 1;
      if (line.replace(/\n$/, '').trimEnd() === `${indent}${fence}`) break;
    }
    parts.push({ code: true, text: block });
  }
  pushProse();
  return parts;
}

// A dollar that opens an amount: at a line start or after a character that is not a backslash, a
// dollar or a word character; digits (thousands commas, decimals) ending at white space,
// punctuation, a range to another amount, an en dash or the end of the line.
const MONEY = /(^|[^\\$\w])\$(\d{1,3}(?:,\d{3})+(?:\.\d+)?|\d+(?:\.\d+)?)(?=[\s,.;:!?)\]，。；：！？）、]|-\$|–|$)/gm;

function normalizeProse(text: string): string {
  if (!text.includes('\\') && !text.includes('$')) return text;
  return text
    .replace(/\\\[([\s\S]*?)\\\]/g, (_m, body: string) => `\n$$\n${body.trim()}\n$$\n`)
    .replace(/\\\(([^\n]*?)\\\)/g, (_m, body: string) => `$${body.trim()}$`)
    .replace(MONEY, (_m, before: string, amount: string) => `${before}\\$${amount}`);
}

/** One part of `splitCode`: code verbatim, prose with its math delimiters normalised. */
export const normalizeMathPart = (part: { code: boolean; text: string }) =>
  part.code ? part.text : normalizeProse(part.text);

/**
 * Math delimiters normalised in a text that grows at its end (a streaming answer):
 * every part but the last one is followed by another, so it can no longer change; those are
 * kept, and each call reads only from the last of them on. A text that does not continue the
 * last one starts over.
 */
export function createMathNormalizer(): (text: string) => string {
  let headIn = '';
  let headOut = '';
  return (text) => {
    if (!text.startsWith(headIn)) {
      headIn = '';
      headOut = '';
    }
    const parts = splitCode(text.slice(headIn.length));
    let out = headOut;
    for (let i = 0; i < parts.length - 1; i += 1) {
      out += normalizeMathPart(parts[i]!);
      headIn += parts[i]!.text;
    }
    headOut = out;
    const last = parts[parts.length - 1];
    return last ? out + normalizeMathPart(last) : out;
  };
}
