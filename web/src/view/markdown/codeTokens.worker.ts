/** The tokenising worker's entry: answers the page's (language, code) requests with tokens. */
import { serveTokenRequests, type TokenWorkerScope } from './codeTokenWorker';
import { createShikiHighlighter } from './shikiHighlighter';

serveTokenRequests(self as unknown as TokenWorkerScope, createShikiHighlighter);
