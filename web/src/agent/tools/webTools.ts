/** search_web, open_url and repo_clone: thin entries over the page readers and the repository cache. */
import { hasNativeHost } from '../../core/host/nativeHost';
import {
  isGithubAddress,
  isSearchEnginePage,
  readUrlWithFallbacks,
  searchWeb,
  unwrapRedirectLinks,
  type WebReadService,
} from '../../core/webread';
import type { ToolResult, WebSource } from '../turn';
import { repoDownload } from './bridge';
import type { ToolContext } from './context';

export const UNREAD_PAGE_NOTE =
  '\n\n(You did not actually read this page: do not list it as a primary source, and do not fill in numbers for it from search snippets. ' +
  'If information at this address goes into your conclusion, label it as unverified — search snippet only, in the user\'s language, e.g. "(unverified, search snippet only)".)';

const EXCERPT_NOTE =
  'excerpt = text fetched from that page (most relevant passages). Open the page with open_url for the full text.';

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function webServiceOf(context: ToolContext): WebReadService | null {
  return context.services.webService?.() ?? null;
}

const NO_SERVICE: ToolResult = {
  ok: false,
  content: 'Web access is not available in this run.',
  error: 'unavailable',
};

export async function searchWebTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const query = typeof args.query === 'string' ? args.query.trim() : '';
  if (!query) return { ok: false, content: 'query is empty', error: 'empty' };
  const client = webServiceOf(context);
  if (!client) return NO_SERVICE;
  const outcome = await searchWeb(query, client, context.services.webSearchEngine?.() ?? 'free');
  const hits = await unwrapRedirectLinks(outcome.hits);
  const sources: WebSource[] = hits.map((hit, i) => ({
    index: i + 1,
    title: hit.title,
    url: hit.url,
    snippet: hit.snippet,
  }));
  const results = sources.map((source, i) => (hits[i]!.excerpt ? { ...source, excerpt: hits[i]!.excerpt } : source));
  const excerpts = hits.filter((hit) => hit.excerpt).length;
  const body: Record<string, unknown> = { query };
  if (outcome.summary) body.search_engine_summary_unverified = outcome.summary;
  body.results = results;
  if (excerpts > 0) body.note = EXCERPT_NOTE;
  const result: ToolResult = {
    ok: true,
    content: JSON.stringify(body),
    sources,
    meta: { provider: outcome.provider, excerpts },
  };
  if (outcome.credits !== undefined)
    result.billed = { tool: 'search_web', model: 'google-search', credits: outcome.credits };
  return result;
}

/** Advice on a failed fetch, by the HTTP status in its error or the kind of content refused. */
export function fetchFailureHint(error: string, address: string): string {
  const status = /\bHTTP (\d{3})\b/.exec(error)?.[1];
  if (status === '401' || status === '403' || status === '429') {
    return (
      `\n\nHTTP ${status}: the site refuses automated fetches (or requires a login); the server-side reader and a headless browser were tried too. ` +
      'Do not retry this page with URL variations — it will keep refusing. Use the search_web snippet as unverified evidence, or browser_use if the user can log in.'
    );
  }
  if (status === '404') {
    const where = isGithubAddress(address)
      ? 'Open the repository or the directory page on GitHub to see the real file names (or list them with `git ls-tree` or the GitHub API tree endpoint through run_shell) and fetch a path that exists. '
      : "Open the site's index or the parent page and follow a real link instead of trying more variants. ";
    return `\n\nHTTP 404: if you assembled this URL yourself, the path is probably guessed wrong (branch name, folder, renamed file). ${where}Do not guess further URLs.`;
  }
  if (error.includes('not text content') || error.includes('Content-Type')) {
    return '\n\nThis is a binary (e.g. PDF). Download it with run_shell — `curl -L -o <workspace path> <url>` — and then read_file that file; read_file extracts the text of PDFs.';
  }
  return '';
}

export async function openUrlTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const address = typeof args.url === 'string' ? args.url.trim() : '';
  if (!address) return { ok: false, content: 'url is empty', error: 'empty' };
  if (isSearchEnginePage(address)) {
    const message = `${address} is a search-engine results page; open_url is not a search engine. Use search_web with the query instead, then open_url the result links you want to read.`;
    return { ok: false, content: message, error: 'search_results_page' };
  }
  const client = webServiceOf(context);
  if (!client) return NO_SERVICE;
  const outcome = await readUrlWithFallbacks(address, client);
  if (outcome.ok) {
    const { page } = outcome;
    const head = page.title ? `# ${page.title}\n\nSource: ${page.finalUrl}\n\n` : `Source: ${page.finalUrl}\n\n`;
    const meta: Record<string, unknown> = { finalUrl: page.finalUrl, bytes: page.bytes };
    if (page.truncated) meta.truncated = true;
    if (page.contentType) meta.contentType = page.contentType;
    if (page.savedTo)
      Object.assign(meta, { savedTo: page.savedTo, totalChars: page.totalChars, totalLines: page.totalLines });
    meta.via = outcome.via;
    return {
      ok: true,
      content: head + page.text,
      meta,
      sources: [{ index: 1, title: page.title || page.finalUrl, url: page.finalUrl, read: true }],
    };
  }
  const error = outcome.error || 'could not read the page';
  if (outcome.crossHostRedirect) {
    const message = `${address} redirected to another host: ${outcome.crossHostRedirect}. For safety it was not followed automatically; call open_url again with the new address if you need it.`;
    return {
      ok: false,
      content: message + UNREAD_PAGE_NOTE,
      error: message,
      meta: { redirectTo: outcome.crossHostRedirect, via: outcome.via },
    };
  }
  if (error.includes('no readable body') || error.includes('rendered by JavaScript')) {
    const message = `${address} opened successfully but has no readable body (${error}).`;
    return { ok: false, content: message + UNREAD_PAGE_NOTE, error: message, meta: { via: outcome.via } };
  }
  const hint = outcome.via.startsWith('github') ? '' : fetchFailureHint(error, address);
  return { ok: false, content: error + hint + UNREAD_PAGE_NOTE, error, meta: { via: outcome.via } };
}

export async function repoCloneTool(args: Record<string, unknown>): Promise<ToolResult> {
  const repo = typeof args.repo === 'string' ? args.repo.trim() : '';
  if (!repo) return { ok: false, content: 'repo is empty', error: 'empty' };
  const ref = typeof args.ref === 'string' && args.ref.trim() ? args.ref.trim() : undefined;
  let answer;
  try {
    if (!hasNativeHost()) throw new Error('Downloading repositories is only available on desktop');
    answer = await repoDownload(repo, ref);
  } catch (error) {
    const message = errorText(error);
    return { ok: false, content: `Could not download ${repo}: ${message}`, error: message };
  }
  const quoted = JSON.stringify(answer.path);
  let content = `Repository ${answer.repo}${answer.gitRef === 'HEAD' ? '' : ` @ ${answer.gitRef}`} is at:\n${answer.path}\n`;
  if (answer.reused) content += '(reused the copy downloaded within the last day)\n';
  content += `\nTop-level:\n${answer.topLevel.join('\n')}`;
  if (answer.readmeName) content += `\n\n${answer.readmeName} (first 60 lines):\n${answer.readmeHead ?? ''}`;
  content += `\nExplore with grep(pattern, path=${quoted}) and read_file(${quoted}/<file>); do not open its files with open_url.`;
  return {
    ok: true,
    content,
    meta: { path: answer.path, repo: answer.repo, ref: answer.gitRef, reused: answer.reused },
  };
}
