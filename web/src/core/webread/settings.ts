/**
 * The outside addresses the page readers know by name: GitHub's hosts, the file-listing service
 * used when GitHub's own tree cannot be read, the search engines' result pages and the redirect
 * services whose links are unwrapped. One module, so that a change of a public endpoint is one edit.
 */

export interface GithubHosts {
  /** The web host; its www form is accepted too. */
  web: string;
  api: string;
  raw: string;
  /** A public CDN's package listing for GitHub repositories: `${listing}/{owner}/{repo}@{ref}`. */
  listing: string;
}

export const GITHUB_HOSTS: GithubHosts = {
  web: 'github.com',
  api: 'api.github.com',
  raw: 'raw.githubusercontent.com',
  listing: 'https://data.jsdelivr.com/v1/packages/gh',
};

export interface SearchEnginePage {
  name: string;
  /** Matches the host, any subdomain included. */
  host: RegExp;
  /** Matches the start of the path and query. */
  path: RegExp;
}

/** Result pages of the web search engines (the page a search lands on, not the engine's site). */
export const SEARCH_ENGINE_PAGES: readonly SearchEnginePage[] = [
  { name: 'google', host: /(^|\.)google\.[a-z]{2,3}(\.[a-z]{2})?$/i, path: /^\/search\?/i },
  { name: 'bing', host: /(^|\.)bing\.com$/i, path: /^\/search\?/i },
  { name: 'duckduckgo', host: /(^|\.)duckduckgo\.com$/i, path: /^\/(html\/?)?\?/i },
  { name: 'baidu', host: /(^|\.)baidu\.com$/i, path: /^\/s\?/i },
  { name: 'sogou', host: /(^|\.)sogou\.com$/i, path: /^\/web\?/i },
  { name: '360', host: /(^|\.)so\.com$/i, path: /^\/s\?/i },
  { name: 'yandex', host: /(^|\.)yandex\.[a-z]{2,3}(\.[a-z]{2})?$/i, path: /^\/search\/?\?/i },
  { name: 'yahoo', host: /(^|\.)search\.yahoo\.com$/i, path: /^\/search\?/i },
];

/** Parts of a link that mark it as a redirect through one of these services. */
export const REDIRECT_LINK_MARKERS: readonly string[] = [
  'vertexaisearch.cloud.google.com/grounding-api-redirect/',
  'google.com/url?',
  'duckduckgo.com/l/',
  'r.jina.ai/',
];

/** Whether the address is a result page of one of the engines (all of them unless named). */
export function isSearchEnginePage(url: string, engines?: readonly string[]): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url.trim());
  } catch {
    return false;
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return false;
  const rest = parsed.pathname + parsed.search;
  return SEARCH_ENGINE_PAGES.some(
    (page) => (!engines || engines.includes(page.name)) && page.host.test(parsed.hostname) && page.path.test(rest),
  );
}
