/**
 * Code tokenising off the main thread. The page posts (language, code) to a worker and gets plain
 * token data back, so a grammar's first build (which can hold a thread for seconds) and every
 * tokenising run never block a frame. The page side keeps one request in flight and a bounded
 * queue of the rest, newest first; a request for a growing block replaces the one it grew from
 * while that one still waits. A worker that cannot start or that fails hands every waiting
 * block to the main-thread highlighter, quietly, and later blocks go there too.
 */
import type { HighlightResult } from 'streamdown';
import { extendPlain, plainResult, textResult, THEMES, tokenizeWith, type MiniHighlighter } from './shikiHighlighter';

export interface TokenRequest {
  id: number;
  /** A resolved grammar id, or "text". */
  language: string;
  code: string;
}

export type TokenReply = { id: number; result: HighlightResult } | { id: number; failed: 'grammar' | 'tokenize' };

/** The worker's side of the channel (its global scope). */
export interface TokenWorkerScope {
  postMessage(message: TokenReply): void;
  onmessage: ((event: { data: TokenRequest }) => void) | null;
}

/** Answers requests one after another, building each grammar on its first use. */
export function serveTokenRequests(
  scope: TokenWorkerScope,
  createHighlighter: () => Promise<MiniHighlighter>,
  themes: [string, string] = THEMES,
): void {
  let highlighter: Promise<MiniHighlighter> | null = null;
  const loads = new Map<string, Promise<void>>();
  const used = new Set<string>();
  let chain: Promise<void> = Promise.resolve();

  const prepare = async (language: string): Promise<MiniHighlighter> => {
    highlighter ??= createHighlighter().catch((error: unknown) => {
      highlighter = null;
      throw error;
    });
    const h = await highlighter;
    if (language === 'text') return h;
    let load = loads.get(language);
    if (!load) {
      load = h.loadLanguage(language).catch((error: unknown) => {
        loads.delete(language);
        throw error;
      });
      loads.set(language, load);
    }
    await load;
    return h;
  };
  const answer = async ({ id, language, code }: TokenRequest): Promise<TokenReply> => {
    let h: MiniHighlighter;
    try {
      h = await prepare(language);
    } catch {
      return { id, failed: 'grammar' };
    }
    try {
      const result = tokenizeWith(h, language, code, themes, !used.has(language));
      used.add(language);
      return { id, result };
    } catch {
      return { id, failed: 'tokenize' };
    }
  };
  scope.onmessage = (event) => {
    const request = event.data;
    chain = chain.then(() => answer(request)).then((reply) => scope.postMessage(reply));
  };
}

/** The page's side of the channel: a Worker, or anything shaped like one. */
export interface TokenPort {
  postMessage(message: TokenRequest): void;
  onmessage: ((event: { data: TokenReply }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onmessageerror?: ((event: unknown) => void) | null;
  terminate?(): void;
}

type Callback = (result: HighlightResult) => void;
interface HighlightInput {
  code: string;
  language: string;
  isIncomplete?: boolean;
}

/** What the main-thread highlighter offers; used for language names and as the fallback. */
export interface MainThreadHighlighter {
  highlight(input: HighlightInput, callback?: Callback): HighlightResult | null;
  resolveLanguage(fence: string): string;
  supportsLanguage(fence: string): boolean;
}

export interface WorkerHighlighterOptions {
  /** Starts the worker; may throw (no workers in this engine, refused by the page's policy). */
  startWorker: () => TokenPort;
  fallback: MainThreadHighlighter;
  /** Requests waiting for the worker; past this the oldest waiting one is dropped (its block stays plain). */
  maxQueue?: number;
  resultCacheMax?: number;
  now?: () => number;
  log?: (text: string) => void;
  /** Called once, when the worker's first result arrives. */
  onWorking?: () => void;
}

interface Entry {
  id: number;
  key: string;
  language: string;
  fence: string;
  code: string;
  callbacks: Callback[];
  /** Asked without a callback (warming a grammar): worth running though nobody waits. */
  warm: boolean;
  growing: boolean;
}

const BACKOFF_MS = 10_000;

export function createWorkerHighlighter(options: WorkerHighlighterOptions): MainThreadHighlighter {
  const { fallback } = options;
  const maxQueue = options.maxQueue ?? 200;
  const cacheMax = options.resultCacheMax ?? 400;
  const now = options.now ?? (() => Date.now());
  const log = options.log ?? ((text: string) => console.warn(text));
  let port: TokenPort | null = null;
  let dead = false;
  let working = false;
  let nextId = 1;
  const waiting: Entry[] = [];
  let inFlight: Entry | null = null;
  const cache = new Map<string, HighlightResult>();
  const failures = new Map<string, number>();
  let last: { language: string; code: string; result: HighlightResult } | null = null;

  const remember = (key: string, result: HighlightResult) => {
    if (!cache.has(key) && cache.size >= cacheMax) cache.delete(cache.keys().next().value!);
    cache.set(key, result);
  };
  const die = (why: string) => {
    if (dead) return;
    dead = true;
    if (port) {
      port.onmessage = null;
      port.onerror = null;
      if (port.onmessageerror !== undefined) port.onmessageerror = null;
      try {
        port.terminate?.();
      } catch {
        // already gone
      }
    }
    port = null;
    log(`[markdownCode] tokenising worker unavailable (${why}); colouring on the main thread`);
    const orphans = [...(inFlight ? [inFlight] : []), ...waiting.splice(0).reverse()];
    inFlight = null;
    for (const entry of orphans)
      for (const callback of entry.callbacks) {
        const result = fallback.highlight({ code: entry.code, language: entry.fence }, callback);
        if (result) callback(result);
      }
  };
  const pump = () => {
    while (!inFlight && port && waiting.length > 0) {
      const next = waiting.pop()!;
      if (!next.callbacks.length && !next.warm) continue;
      inFlight = next;
      try {
        port.postMessage({ id: next.id, language: next.language, code: next.code });
      } catch (error) {
        die(String(error));
      }
    }
  };
  const onReply = (reply: TokenReply) => {
    if (!inFlight || reply.id !== inFlight.id) return;
    const entry = inFlight;
    inFlight = null;
    if ('result' in reply) {
      if (!working) {
        working = true;
        options.onWorking?.();
      }
      remember(entry.key, reply.result);
      last = { language: entry.language, code: entry.code, result: reply.result };
      for (const callback of entry.callbacks) callback(reply.result);
    } else if (reply.failed === 'grammar' && !failures.has(entry.language)) {
      failures.set(entry.language, now());
      log(`[markdownCode] failed to load grammar ${entry.language}, falling back to plain text`);
    } else if (reply.failed === 'grammar') {
      failures.set(entry.language, now());
    }
    pump();
  };
  const ensurePort = (): boolean => {
    if (port) return true;
    if (dead) return false;
    try {
      port = options.startWorker();
    } catch (error) {
      die(String(error));
      return false;
    }
    port.onmessage = (event) => onReply(event.data);
    port.onerror = () => die('worker error');
    if (port.onmessageerror !== undefined) port.onmessageerror = () => die('unreadable reply');
    return true;
  };
  const recentlyFailed = (language: string) => {
    const at = failures.get(language);
    return at !== undefined && now() - at < BACKOFF_MS;
  };

  const highlight = (input: HighlightInput, callback?: Callback): HighlightResult | null => {
    const { code } = input;
    const language = fallback.resolveLanguage(input.language);
    const key = `${language}\n${code}`;
    const cached = cache.get(key);
    if (cached) return cached;
    // Plain text needs no grammar, so it never starts the worker (a page that shows no coloured
    // code never holds one).
    const text = language === 'text' ? textResult(code) : null;
    if (text) {
      remember(key, text);
      return text;
    }
    if (dead) return fallback.highlight(input, callback);
    if (recentlyFailed(language)) return plainResult(code);
    if (!ensurePort()) return fallback.highlight(input, callback);
    const known = inFlight?.key === key ? inFlight : waiting.find((e) => e.key === key);
    if (known) {
      if (callback) known.callbacks.push(callback);
    } else {
      // A growing block's earlier text that has not gone out yet is not worth tokenising.
      const newest = waiting[waiting.length - 1];
      if (newest?.growing && newest.language === language && code.startsWith(newest.code)) waiting.pop();
      waiting.push({
        id: nextId++,
        key,
        language,
        fence: input.language,
        code,
        callbacks: callback ? [callback] : [],
        warm: !callback,
        growing: !!input.isIncomplete,
      });
      if (waiting.length > maxQueue) waiting.shift();
      pump();
      // Posting failed: the main thread has already answered this block through its callback.
      if (dead) return null;
    }
    if (last && last.language === language && code.length > last.code.length && code.startsWith(last.code))
      return extendPlain(last.result, code.slice(last.code.length));
    return plainResult(code);
  };

  return { highlight, resolveLanguage: fallback.resolveLanguage, supportsLanguage: fallback.supportsLanguage };
}
