/** The user message of a turn: its text, its images, and a block of web results the answer cites. */
import { escapeMarkerAttr, unescapeMarkerAttr, type WebSource } from '../turn';

export type UserContentPart = { type: 'text'; text: string } | { type: 'image_url'; image_url: { url: string } };
export type UserContent = string | UserContentPart[];

export interface SearchResultInput {
  title?: string;
  url: string;
  snippet?: string;
  content?: string;
}

export interface UserContentSearch {
  query: string;
  results: SearchResultInput[];
  queries?: string[];
  extractMethod?: string;
}

export interface ParsedUserContent {
  question: string;
  images: string[];
  sources: WebSource[];
  searched: boolean;
  searchQuery?: string;
  searchQueries?: string[];
  searchMethod?: string;
}

const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const NO_RESULTS_QUESTION = 'Please answer based on the web results below.';

function localDate(now: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())} (${WEEKDAYS[now.getDay()]})`;
}

// Result texts may not open or close our own blocks.
function neutralizeTags(text: string): string {
  return text.replace(/<(?:file|web_search)\b[^>]*>/gi, ' ').replace(/<\/(?:file|web_search)>/gi, ' ');
}

export function webResultsBlock(search: UserContentSearch, now: Date = new Date()): string {
  let head = `<web_search query="${escapeMarkerAttr(search.query)}"`;
  if (search.queries?.length) head += ` queries="${escapeMarkerAttr(search.queries.join('|'))}"`;
  if (search.extractMethod) head += ` method="${escapeMarkerAttr(search.extractMethod)}"`;
  head += '>';
  const lines = [
    head,
    `Current date: ${localDate(now)}. Below are live web search results. Answer the user's question based primarily on these sources, and cite them inline with [n] markers where used (e.g. [1][2]). Check the dates in the sources and prefer information consistent with the current date; if the sources are insufficient, say so.`,
    '',
  ];
  search.results.forEach((result, i) => {
    lines.push(`[${i + 1}] ${result.title || result.url}`);
    lines.push(`URL: ${result.url}`);
    const body = neutralizeTags(result.content || result.snippet || '').trim();
    if (body) lines.push(body);
    lines.push('');
  });
  lines.push('</web_search>');
  return lines.join('\n');
}

export function buildUserContent(
  input: { question: string; images?: string[]; search?: UserContentSearch },
  now?: Date,
): UserContent {
  let text = input.question.trim();
  const hasResults = (input.search?.results.length ?? 0) > 0;
  if (!text && hasResults) text = NO_RESULTS_QUESTION;
  if (hasResults) text = [text, webResultsBlock(input.search!, now)].filter(Boolean).join('\n\n');
  const images = input.images ?? [];
  if (!images.length) return text;
  const parts: UserContentPart[] = [];
  if (text) parts.push({ type: 'text', text });
  for (const url of images) parts.push({ type: 'image_url', image_url: { url } });
  return parts;
}

/** The text of a string content, or of the string and text parts of a list. */
export function contentText(content: unknown): string {
  if (typeof content === 'string') return content;
  if (!Array.isArray(content)) return '';
  let out = '';
  for (const part of content) {
    if (typeof part === 'string') out += part;
    else if (part && typeof part === 'object' && (part as { type?: unknown }).type === 'text')
      out += String((part as { text?: unknown }).text ?? '');
  }
  return out;
}

function contentImages(content: unknown): string[] {
  if (!Array.isArray(content)) return [];
  const out: string[] = [];
  for (const part of content) {
    if (!part || typeof part !== 'object' || (part as { type?: unknown }).type !== 'image_url') continue;
    const ref = (part as { image_url?: unknown }).image_url;
    const url =
      typeof ref === 'string' ? ref : ref && typeof ref === 'object' ? (ref as { url?: unknown }).url : undefined;
    if (typeof url === 'string' && url) out.push(url);
  }
  return out;
}

const BLOCK = /<web_search\s([^>]*)>([\s\S]*?)<\/web_search>/g;
const RESULT = /\[(\d+)\][ \t]*([^\n]*)\n\s*URL:\s*(\S+)/g;
const ATTR = /(\w+)="([^"]*)"/g;

export function parseUserContent(content: unknown): ParsedUserContent {
  const text = contentText(content);
  const out: ParsedUserContent = { question: '', images: contentImages(content), sources: [], searched: false };
  for (const block of text.matchAll(BLOCK)) {
    out.searched = true;
    for (const attr of block[1]!.matchAll(ATTR)) {
      const value = unescapeMarkerAttr(attr[2]!);
      if (attr[1] === 'query') out.searchQuery = value;
      else if (attr[1] === 'queries') out.searchQueries = value.split('|').filter(Boolean);
      else if (attr[1] === 'method') out.searchMethod = value;
    }
    const body = block[2]!;
    const matches = [...body.matchAll(RESULT)];
    matches.forEach((match, i) => {
      const end = i + 1 < matches.length ? matches[i + 1]!.index! : body.length;
      const snippet = body
        .slice(match.index! + match[0].length, end)
        .trim()
        .replace(/\s+/g, ' ')
        .slice(0, 300);
      const source: WebSource = { index: Number(match[1]), title: match[2]!.trim(), url: match[3]!.trim() };
      if (snippet) source.snippet = snippet;
      out.sources.push(source);
    });
  }
  out.question = text.replace(BLOCK, '').trim();
  return out;
}
