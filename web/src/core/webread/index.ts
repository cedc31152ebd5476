/** Reading web pages as text for the agent and the skill importer. */
export type { WebReadService } from './client';
export {
  fetchUrlBytes,
  fetchUrlText,
  fetchWebPage,
  resolveRedirectUrl,
  type FetchBytesOptions,
  type WebFetchAnswer,
} from './fetch';
export { htmlToText, looksLikeAppShell, looksLikeErrorPage, plainTextPage, type PageText } from './htmlToText';
export { clipPageText, PAGE_TEXT_LIMIT, readWebPage, snapshotFileName, type PageToClip, type ReadPage } from './clip';
export { parseGithubUrl, isGithubAddress, type GithubTarget } from './githubUrl';
export { readGithubUrl, type GithubAnswer, type GithubVia } from './githubReader';
export { pageExcerpt, searchWeb, unwrapRedirectLinks, type SearchHit, type SearchOutcome } from './search';
export { readUrlWithFallbacks, type ReadOutcome } from './readUrl';
export { isSearchEnginePage, GITHUB_HOSTS, REDIRECT_LINK_MARKERS, SEARCH_ENGINE_PAGES } from './settings';
