/**
 * The code highlighter handed to the markdown renderer: grammars load on first use, results are
 * cached, a growing block is re-tokenised at most once per throttle window while streaming, and
 * failures back off instead of retrying on every token. Tokenising shares the main thread in
 * slices: once a task has spent its slice, further blocks show plain text and are coloured by
 * later tasks, newest request first, so a page of code never holds a frame for seconds. The
 * regular-expression engine translates grammar patterns to the page's own regular expressions,
 * so no WebAssembly is needed.
 */
import type { CodeHighlighterPlugin, HighlightResult, HighlightToken } from 'streamdown';
import { anyListMounting } from '../turn/messageMount';
import { runWhenIdle } from '../../core/page/runWhenIdle';

export interface MiniHighlighter {
  loadLanguage(id: string): Promise<void>;
  codeToTokens(
    code: string,
    options: { lang: string; themes: { light: string; dark: string }; tokenizeTimeLimit?: number },
  ): { fg?: string; bg?: string; tokens: HighlightToken[][] };
}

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

/**
 * After the next frame: what a render just committed (code as plain text) reaches the screen
 * before the tokenising that colours it, above all a grammar's first use, which builds its
 * patterns and can take a second or more.
 */
function afterNextPaint(run: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(run, 0));
  else setTimeout(run, 0);
}

const BACKOFF_MS = 10_000;
const THROTTLE_MS = 120;
/** Tokenising time one task may spend before the rest waits for later tasks. */
const SLICE_MS = 12;
// A line's tokenising stops at this limit and the rest of the line stays plain; a grammar's
// first use also builds its patterns, so that one gets longer rather than a cut line cached.
const LINE_LIMIT_MS = 500;
const FIRST_LINE_LIMIT_MS = 10_000;

type Callback = (result: HighlightResult) => void;

export function plainResult(code: string): HighlightResult {
  return {
    fg: 'inherit',
    bg: 'transparent',
    tokens: code
      .split('\n')
      .map((line) => [{ content: line, color: 'inherit', bgColor: 'transparent', htmlStyle: {}, offset: 0 }]),
  };
}

/** The last colours plus the appended text as plain tokens. */
function extendPlain(result: HighlightResult, appended: string): HighlightResult {
  const lines = appended.split('\n');
  const tokens = result.tokens.map((line) => [...line]);
  const plain = (content: string): HighlightToken => ({
    content,
    color: 'inherit',
    bgColor: 'transparent',
    htmlStyle: {},
    offset: 0,
  });
  if (!tokens.length) tokens.push([]);
  if (lines[0]) tokens[tokens.length - 1]!.push(plain(lines[0]));
  for (const line of lines.slice(1)) tokens.push([plain(line)]);
  return { ...result, tokens };
}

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
      const out = highlighter.codeToTokens(code, {
        lang,
        themes: { light: options.themes[0], dark: options.themes[1] },
        tokenizeTimeLimit: used.has(lang) ? LINE_LIMIT_MS : FIRST_LINE_LIMIT_MS,
      });
      used.add(lang);
      const result: HighlightResult = { fg: out.fg, bg: out.bg, tokens: out.tokens };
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

const THEMES: [string, string] = ['github-light', 'github-dark'];

async function createShikiHighlighter(): Promise<MiniHighlighter> {
  const [{ createHighlighterCore }, { createJavaScriptRegexEngine }, { bundledLanguages }, { bundledThemes }] =
    await Promise.all([
      import('shiki/core'),
      import('shiki/engine/javascript'),
      import('shiki/langs'),
      import('shiki/themes'),
    ]);
  const core = await createHighlighterCore({
    themes: [bundledThemes['github-light'](), bundledThemes['github-dark']()],
    langs: [],
    engine: createJavaScriptRegexEngine({ forgiving: true }),
  });
  return {
    loadLanguage: async (id) => {
      const load = (bundledLanguages as Record<string, () => Promise<unknown>>)[id];
      if (!load) throw new Error(`no grammar ${id}`);
      await core.loadLanguage(load() as never);
    },
    codeToTokens: (code, opts) =>
      core.codeToTokens(code, {
        lang: opts.lang,
        themes: opts.themes,
        ...(opts.tokenizeTimeLimit !== undefined ? { tokenizeTimeLimit: opts.tokenizeTimeLimit } : {}),
      }) as never,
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

let shared: ReturnType<typeof createCodeHighlighter> | null = null;
function sharedHighlighter() {
  if (!shared) {
    void loadLanguageTable();
    shared = createCodeHighlighter({
      themes: THEMES,
      createHighlighter: createShikiHighlighter,
      languages: languageTable,
    });
  }
  return shared;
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
