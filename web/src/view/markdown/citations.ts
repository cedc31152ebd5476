/** Citation markers ([3] or 【3】) turned into links to numbered sources. */

const CITATION = /\[(\d{1,3})\](?!\()|【(\d{1,3})】/g;

function linkProse(text: string, maxCitation: number): string {
  return text.replace(CITATION, (whole, a: string | undefined, b: string | undefined) => {
    const n = Number(a ?? b);
    return n >= 1 && n <= maxCitation ? `[[${n}]](#src-${n})` : whole;
  });
}

export function linkCitations(text: string, maxCitation: number | undefined): string {
  if (!maxCitation || (!text.includes('[') && !text.includes('【'))) return text;
  let out = '';
  let last = 0;
  // Fenced code (to the next fence or the end) and one-line inline spans stay literal.
  for (const m of text.matchAll(/```[\s\S]*?(?:```|$)|`[^`\n]+`/g)) {
    out += linkProse(text.slice(last, m.index), maxCitation) + m[0];
    last = m.index! + m[0].length;
  }
  return out + linkProse(text.slice(last), maxCitation);
}

export function citationIndexFromHref(href: string | undefined): number | undefined {
  const match = /^#src-(\d{1,3})$/.exec(href ?? '');
  return match ? Number(match[1]) : undefined;
}
