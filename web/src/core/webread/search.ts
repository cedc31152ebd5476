/** Web search through the service, with excerpts of the first result pages read here. */
import { hasNativeHost } from '../host/nativeHost';
import { asObject, type Loose, type WebReadService } from './client';
import { fetchWebPage, resolveRedirectUrl } from './fetch';
import { htmlToText, looksLikeAppShell, looksLikeErrorPage, plainTextPage } from './htmlToText';
import { isSearchEnginePage, REDIRECT_LINK_MARKERS } from './settings';

export interface SearchHit {
  title: string;
  url: string;
  snippet: string;
  excerpt?: string;
}

export interface SearchOutcome {
  provider: string;
  summary?: string;
  hits: SearchHit[];
  credits?: number;
}

const MAX_HITS = 10;
const EXCERPT_PAGES = 3;
const PAGE_TIME_MS = 6_000;
const MIN_PAGE_TEXT = 500;
const EXCERPT_CHARS = 1_500;
const HIT_ENGINES = ['google', 'bing', 'duckduckgo', 'baidu', 'sogou', '360', 'yandex'];

function queryTerms(query: string): string[] {
  const terms = new Set<string>();
  for (const match of query.toLowerCase().matchAll(/[a-z0-9][a-z0-9._-]*/g)) {
    if (match[0].length >= 3) terms.add(match[0]);
  }
  for (const run of query.matchAll(/[\u4e00-\u9fff]+/g)) {
    for (let i = 0; i + 1 < run[0].length; i++) terms.add(run[0].slice(i, i + 2));
  }
  return [...terms];
}

/** The paragraphs of the text that carry most of the query's terms, in their order, cut to n. */
export function pageExcerpt(text: string, query: string, n = EXCERPT_CHARS): string {
  const terms = queryTerms(query);
  const paragraphs = text
    .split(/\n{2,}/)
    .map((p) => p.trim())
    .filter((p) => p.length >= 40);
  if (terms.length === 0 || paragraphs.length === 0) return text.slice(0, n);
  const scored = paragraphs.map((p, index) => {
    const lower = p.toLowerCase();
    return { p, index, score: terms.filter((t) => lower.includes(t)).length };
  });
  if (!scored.some((s) => s.score > 0)) return text.slice(0, n);
  const picked: typeof scored = [];
  let length = 0;
  for (const row of [...scored].sort((a, b) => b.score - a.score || a.index - b.index)) {
    if (row.score === 0 || length >= n) break;
    picked.push(row);
    length += row.p.length + 2;
  }
  return picked
    .sort((a, b) => a.index - b.index)
    .map((r) => r.p)
    .join('\n\n')
    .slice(0, n);
}

async function pageTextForExcerpt(url: string): Promise<string> {
  try {
    const answer = await fetchWebPage(url, false);
    if (answer.crossHostRedirect || !answer.body) return '';
    const { text } = answer.isHtml ? htmlToText(answer.body, answer.finalUrl) : plainTextPage(answer.body);
    return looksLikeAppShell(answer, text) ? '' : text;
  } catch {
    return '';
  }
}

function withinTime(read: Promise<string>, ms: number): Promise<string> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(''), ms);
    void read.then((text) => {
      clearTimeout(timer);
      resolve(text);
    });
  });
}

function isFallbackCase(error: unknown): boolean {
  const e = asObject(error);
  return e.httpStatus === 404 || e.status === 404 || e.code === -3;
}

function hitsOf(data: Loose): SearchHit[] {
  const raw = data.results ?? data.hits ?? data.items;
  if (!Array.isArray(raw)) return [];
  const hits: SearchHit[] = [];
  for (const entry of raw) {
    const item = asObject(entry);
    const url = typeof item.url === 'string' ? item.url : typeof item.link === 'string' ? item.link : '';
    if (!url || isSearchEnginePage(url, HIT_ENGINES)) continue;
    const title = typeof item.title === 'string' && item.title ? item.title : url;
    const snippet =
      typeof item.snippet === 'string' ? item.snippet : typeof item.content === 'string' ? item.content : '';
    hits.push({ title, url, snippet });
    if (hits.length === MAX_HITS) break;
  }
  return hits;
}

export async function searchWeb(query: string, client: WebReadService, engine = 'free'): Promise<SearchOutcome> {
  let data: Loose;
  let keepSummary = true;
  try {
    data = asObject(await client.agentSearch({ query, engine }));
  } catch (error) {
    if (!isFallbackCase(error)) throw error;
    data = asObject(await client.websearchFetch({ query, queries: [query] }));
    keepSummary = false;
  }
  const hits = hitsOf(data);
  if (hasNativeHost()) {
    await Promise.all(
      hits.slice(0, EXCERPT_PAGES).map(async (hit) => {
        const text = await withinTime(pageTextForExcerpt(hit.url), PAGE_TIME_MS);
        if (text.length >= MIN_PAGE_TEXT && !looksLikeErrorPage(text)) hit.excerpt = pageExcerpt(text, query);
      }),
    );
  }
  const summary = data.answer ?? data.summary;
  const outcome: SearchOutcome = { provider: typeof data.provider === 'string' ? data.provider : '', hits };
  if (keepSummary && typeof summary === 'string' && summary) outcome.summary = summary;
  if (typeof data.credits === 'number') outcome.credits = data.credits;
  return outcome;
}

/** Replaces the links of known redirect services by where they lead; order and the rest kept. */
export async function unwrapRedirectLinks<T extends { url: string }>(
  items: readonly T[],
  concurrency = 6,
): Promise<T[]> {
  const out = [...items];
  const pending = out
    .map((item, index) => ({ item, index }))
    .filter(({ item }) => REDIRECT_LINK_MARKERS.some((marker) => item.url.includes(marker)));
  let next = 0;
  const worker = async () => {
    while (next < pending.length) {
      const { item, index } = pending[next++]!;
      const resolved = await resolveRedirectUrl(item.url);
      if (resolved && resolved !== item.url) out[index] = { ...item, url: resolved };
    }
  };
  await Promise.all(Array.from({ length: Math.min(concurrency, pending.length) }, worker));
  return out;
}
