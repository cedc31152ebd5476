/** Reading web pages as text for the agent and the skill importer. */
export type { WebReadService } from './client';
export { type FetchBytesOptions, type WebFetchAnswer } from './fetch';
export { type PageText } from './htmlToText';
export { type PageToClip, type ReadPage } from './clip';
export { isGithubAddress, type GithubTarget } from './githubUrl';
export { type GithubAnswer, type GithubVia } from './githubReader';
export { searchWeb, unwrapRedirectLinks, type SearchHit, type SearchOutcome } from './search';
export { readUrlWithFallbacks, type ReadOutcome } from './readUrl';
export { isSearchEnginePage } from './settings';
