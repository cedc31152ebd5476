/**
 * The code highlighter handed to the markdown renderer: grammars load on first use, results are
 * cached, a growing block is re-tokenised at most once per throttle window while streaming, and
 * failures back off instead of retrying on every token. Tokenising shares the main thread in
 * slices: once a task has spent its slice, further blocks show plain text and are coloured by
 * later tasks, newest request first, so a page of code never holds a frame for seconds. The
 * regular-expression engine translates grammar patterns to the page's own regular expressions,
 * so no WebAssembly is needed. Where the engine can start a worker, tokenising runs there
 * instead (codeTokenWorker.ts) and this main-thread highlighter is its fallback.
 */
import { afterNextPaint } from '../../core/page/afterNextPaint';
import type { CodeHighlighterPlugin, HighlightResult } from 'streamdown';
import { anyListMounting } from '../turn/messageMount';
import { pageMark } from '../../core/page/pageMark';
import { runWhenIdle } from '../../core/page/runWhenIdle';
import { createWorkerHighlighter, type MainThreadHighlighter, type TokenPort } from './codeTokenWorker';
import {
  createShikiHighlighter,
  extendPlain,
  plainResult,
  THEMES,
  tokenizeWith,
  type MiniHighlighter,
} from './shikiHighlighter';

export { plainResult, type MiniHighlighter };

export interface CodeHighlighterOptions {
  themes: [string, string];
  now?: () => number;
  resultCacheMax?: number;
  createHighlighter: () => Promise<MiniHighlighter>;
  languages: { ids: string[]; aliases: Record<string, string> };
  log?: (text: string) => void;
  /** Runs queued tokenising later; by default once the next frame has painted. */
  afterPaint?: (run: () => void) => void;
}

const BACKOFF_MS = 10_000;
const THROTTLE_MS = 120;
/** Tokenising time one task may spend before the rest waits for later tasks. */
const SLICE_MS = 12;
type Callback = (result: HighlightResult) => void;

export function createCodeHighlighter(options: CodeHighlighterOptions) {
  const now = options.now ?? (() => Date.now());
  const cacheMax = options.resultCacheMax ?? 400;
  const log = options.log ?? ((text: string) => console.warn(text));
  const afterPaint = options.afterPaint ?? afterNextPaint;
  // The grammar table may arrive after creation; the set follows it.
  let ids = new Set(options.languages.ids);
  let highlighterLoad: Promise<MiniHighlighter> | null = null;
  let highlighter: MiniHighlighter | null = null;
  const languageLoads = new Map<string, Promise<void>>();
  const loaded = new Set<string>();
  const used = new Set<string>();
  const failures = new Map<string, number>();
  const loggedTokenize = new Set<string>();
  const cache = new Map<string, HighlightResult>();
  const callbacks = new Map<string, Callback[]>();
  let last: { language: string; code: string; result: HighlightResult; time: number; cost: number } | null = null;
  let job: { language: string; code: string } | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  // Blocks waiting for a slice of their own, and the time spent in the current task.
  const queue: { language: string; code: string; key: string }[] = [];
  let pumping = false;
  let spent = 0;
  let spentReset = false;

  const resolveLanguage = (fence: string): string => {
    if (ids.size !== options.languages.ids.length) ids = new Set(options.languages.ids);
    const id = fence.trim().toLowerCase();
    const resolved = options.languages.aliases[id] ?? id;
    return ids.has(resolved) ? resolved : 'text';
  };
  const ready = (language: string) => !!highlighter && (language === 'text' || loaded.has(language));
  const remember = (key: string, result: HighlightResult) => {
    if (!cache.has(key) && cache.size >= cacheMax) cache.delete(cache.keys().next().value!);
    cache.set(key, result);
  };
  const deliver = (key: string, result: HighlightResult) => {
    const list = callbacks.get(key);
    callbacks.delete(key);
    for (const callback of list ?? []) callback(result);
  };
  const register = (key: string, callback: Callback | undefined) => {
    if (!callback) return;
    const list = callbacks.get(key) ?? [];
    list.push(callback);
    callbacks.set(key, list);
  };
  const spend = (ms: number) => {
    spent += ms;
    if (spentReset) return;
    spentReset = true;
    setTimeout(() => {
      spent = 0;
      spentReset = false;
    }, 0);
  };
  const tokenize = (language: string, code: string): HighlightResult | null => {
    if (!highlighter) return null;
    const lang = loaded.has(language) ? language : 'text';
    const started = now();
    try {
      const result = tokenizeWith(highlighter, lang, code, options.themes, !used.has(lang));
      used.add(lang);
      last = { language, code, result, time: now(), cost: now() - started };
      spend(last.cost);
      remember(`${language}\n${code}`, result);
      return result;
    } catch {
      if (!loggedTokenize.has(language)) {
        loggedTokenize.add(language);
        log(`[markdownCode] tokenize failed, falling back to plain text: ${language}`);
      }
      return null;
    }
  };
  const recordFailure = (key: string) => {
    failures.set(key, now());
    log(
      `[markdownCode] failed to load ${key === '*' ? 'highlighter themes' : `grammar ${key}`}, falling back to plain text; retrying in ${BACKOFF_MS / 1000}s`,
    );
    for (const k of [...callbacks.keys()]) if (key === '*' || k.startsWith(`${key}\n`)) callbacks.delete(k);
  };
  const loadHighlighter = (): Promise<MiniHighlighter> => {
    if (!highlighterLoad) {
      highlighterLoad = options.createHighlighter().then(
        (h) => {
          highlighter = h;
          return h;
        },
        (error: unknown) => {
          highlighterLoad = null;
          recordFailure('*');
          throw error;
        },
      );
    }
    return highlighterLoad;
  };
  const loadLanguage = async (language: string): Promise<void> => {
    const h = await loadHighlighter();
    if (language === 'text' || loaded.has(language)) return;
    let load = languageLoads.get(language);
    if (!load) {
      load = h.loadLanguage(language).then(
        () => {
          loaded.add(language);
        },
        (error: unknown) => {
          languageLoads.delete(language);
          recordFailure(language);
          throw error;
        },
      );
      languageLoads.set(language, load);
    }
    return load;
  };
  const recentlyFailed = (language: string) => {
    const t = now();
    return [failures.get('*'), failures.get(language)].some((at) => at !== undefined && t - at < BACKOFF_MS);
  };
  const onTimer = () => {
    timer = null;
    const pending = job;
    job = null;
    if (!pending || !ready(pending.language)) return;
    const key = `${pending.language}\n${pending.code}`;
    const cached = cache.get(key);
    if (cached) return deliver(key, cached);
    const result = tokenize(pending.language, pending.code);
    if (result) deliver(key, result);
    else callbacks.delete(key);
  };

  // One slice per task: the newest request first (the lowest on the page, nearest the reader).
  const pump = () => {
    pumping = false;
    const started = now();
    while (queue.length > 0) {
      if (now() - started >= SLICE_MS) return schedule();
      const next = queue.pop()!;
      if (!callbacks.has(next.key)) continue;
      const hit = cache.get(next.key);
      if (hit) {
        deliver(next.key, hit);
        continue;
      }
      const result = ready(next.language) ? tokenize(next.language, next.code) : null;
      if (result) deliver(next.key, result);
      else callbacks.delete(next.key);
    }
  };
  const schedule = () => {
    if (pumping) return;
    pumping = true;
    afterPaint(pump);
  };
  const enqueue = (language: string, code: string, key: string) => {
    queue.push({ language, code, key });
    schedule();
  };

  const highlight = (
    { code, language: fence }: { code: string; language: string },
    callback?: Callback,
  ): HighlightResult | null => {
    const language = resolveLanguage(fence);
    const key = `${language}\n${code}`;
    const cached = cache.get(key);
    if (cached) return cached;
    if (ready(language)) {
      if (last && last.language === language && code.length > last.code.length && code.startsWith(last.code)) {
        const allowed = Math.max(THROTTLE_MS, last.cost * 4);
        const elapsed = now() - last.time;
        if (elapsed < allowed) {
          job = { language, code };
          register(key, callback);
          if (!timer) timer = setTimeout(onTimer, allowed - elapsed);
          return extendPlain(last.result, code.slice(last.code.length));
        }
      }
      // A grammar's first tokenising builds its patterns: never inside a render.
      if (callback && (spent >= SLICE_MS || (language !== 'text' && !used.has(language)))) {
        const plain = plainResult(code);
        register(key, callback);
        callback(plain);
        enqueue(language, code, key);
        return plain;
      }
      return tokenize(language, code) ?? plainResult(code);
    }
    if (recentlyFailed(language)) return plainResult(code);
    if (callback) {
      register(key, callback);
      callback(plainResult(code));
    }
    loadLanguage(language).then(
      () => enqueue(language, code, key),
      () => undefined,
    );
    return null;
  };

  return {
    highlight,
    resolveLanguage,
    supportsLanguage: (l: string) => resolveLanguage(l) !== 'text' || l.trim().toLowerCase() === 'text',
  };
}

const languageTable: { ids: string[]; aliases: Record<string, string> } = { ids: [], aliases: {} };
let tableLoad: Promise<void> | null = null;
/** The grammar list itself is a module; until it arrives every fence reads as plain text. */
function loadLanguageTable(): Promise<void> {
  tableLoad ??= import('shiki/langs').then(({ bundledLanguagesInfo }) => {
    languageTable.ids.push(...bundledLanguagesInfo.map((l) => l.id));
    for (const info of bundledLanguagesInfo)
      for (const alias of info.aliases ?? []) languageTable.aliases[alias] = info.id;
  });
  return tableLoad;
}

let shared: MainThreadHighlighter | null = null;
function sharedHighlighter() {
  if (!shared) {
    void loadLanguageTable();
    shared = createWorkerHighlighter({
      startWorker: startTokenWorker,
      fallback: createCodeHighlighter({
        themes: THEMES,
        createHighlighter: createShikiHighlighter,
        languages: languageTable,
      }),
      onWorking: () => pageMark('code:worker'),
    });
  }
  return shared;
}

function startTokenWorker(): TokenPort {
  if (typeof Worker !== 'function') throw new Error('no workers in this engine');
  return new Worker(new URL('./codeTokens.worker.ts', import.meta.url), { type: 'module' }) as unknown as TokenPort;
}

export const codePlugin: CodeHighlighterPlugin = {
  type: 'code-highlighter',
  name: 'shiki',
  getThemes: () => THEMES,
  getSupportedLanguages: () => languageTable.ids,
  supportsLanguage: (language) => sharedHighlighter().supportsLanguage(language),
  highlight: (opts, callback) => sharedHighlighter().highlight(opts, callback),
};

const SAMPLES: [string, string][] = [
  ['ts', 'export const n: number = 1;'],
  ['js', 'const xs = [3, 1, 2].sort((a, b) => a - b);'],
  ['python', 'def f(x):\n    return x'],
  ['bash', 'echo "$HOME" | grep -c home'],
  ['json', '{"a": [1, 2]}'],
];

/** Warms the highlighter and five common grammars once the message lists have mounted. */
export function prewarmHighlighter(): void {
  if (anyListMounting()) {
    runWhenIdle(prewarmHighlighter, 15_000);
    return;
  }
  void loadLanguageTable().then(() => {
    for (const [language, code] of SAMPLES) codePlugin.highlight({ code, language, themes: THEMES });
  });
}
