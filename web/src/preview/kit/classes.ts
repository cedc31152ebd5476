// Utility-class candidates: the words of a page or of an island's string literals that could name
// a utility class. The CSS compiler gets these and ignores the ones it does not know.

const MAX_TOKEN = 160;
const MAX_CANDIDATES = 20000;
const SEPARATORS = new Set([' ', '\t', '\n', '\r', '\f', '"', "'", '`', '<', '>', '{', '}', ';']);
const LOOKS_LIKE_CLASS = /^[!@\-*[]?[a-z0-9@[*]/;

function clean(token: string): string | undefined {
  if (token.length === 0 || token.length > MAX_TOKEN) return undefined;
  let t = token.replace(/^\(+/, '').replace(/[.,:;?]+$/, '');
  while (t.endsWith(')') && count(t, '(') < count(t, ')')) t = t.slice(0, -1);
  if (t.length === 0 || t.endsWith('=') || !LOOKS_LIKE_CLASS.test(t)) return undefined;
  return t;
}

function count(s: string, ch: string): number {
  let n = 0;
  for (const c of s) if (c === ch) n++;
  return n;
}

/** Adds the candidates of `text` to `into`; stops once the set holds 20,000. */
export function scanClassCandidates(text: string, into: Set<string>): Set<string> {
  let start = 0;
  let depth = 0;
  const flush = (end: number) => {
    if (into.size >= MAX_CANDIDATES) return;
    const t = clean(text.slice(start, end));
    if (t !== undefined) into.add(t);
  };
  for (let i = 0; i < text.length && into.size < MAX_CANDIDATES; i++) {
    const c = text[i]!;
    if (c === '[') depth++;
    else if (c === ']') depth = Math.max(0, depth - 1);
    else if (SEPARATORS.has(c) && (depth === 0 || i - start > MAX_TOKEN)) {
      flush(i);
      start = i + 1;
      depth = 0;
    }
  }
  flush(text.length);
  return into;
}

/**
 * The contents of the string literals of a script, template placeholders blanked; comments are
 * skipped. Regular expressions are not told apart from division, which only costs a few extra words.
 */
export function stringLiterals(code: string): string[] {
  const out: string[] = [];
  let i = 0;
  while (i < code.length) {
    const c = code[i]!;
    if (c === '/' && code[i + 1] === '/') {
      const nl = code.indexOf('\n', i);
      i = nl < 0 ? code.length : nl + 1;
    } else if (c === '/' && code[i + 1] === '*') {
      const end = code.indexOf('*/', i + 2);
      i = end < 0 ? code.length : end + 2;
    } else if (c === '"' || c === "'" || c === '`') {
      let text = '';
      let j = i + 1;
      while (j < code.length && code[j] !== c) {
        if (code[j] === '\\') {
          text += code[j + 1] ?? '';
          j += 2;
        } else if (c === '`' && code[j] === '$' && code[j + 1] === '{') {
          let depth = 1;
          j += 2;
          while (j < code.length && depth > 0) {
            if (code[j] === '{') depth++;
            else if (code[j] === '}') depth--;
            j++;
          }
          text += ' ';
        } else if (c !== '`' && code[j] === '\n') {
          break;
        } else {
          text += code[j];
          j++;
        }
      }
      out.push(text);
      i = j + 1;
    } else {
      i++;
    }
  }
  return out;
}
