import type { HighlightResult } from 'streamdown';
import {
  createWorkerHighlighter,
  serveTokenRequests,
  type MainThreadHighlighter,
  type TokenPort,
  type TokenReply,
  type TokenRequest,
  type TokenWorkerScope,
} from './codeTokenWorker';
import { createCodeHighlighter } from './markdownCode';
import { createShikiHighlighter, textResult, THEMES, tokenizeWith } from './shikiHighlighter';

/** A worker-like port the test answers by hand. */
function manualPort() {
  const sent: TokenRequest[] = [];
  const port: TokenPort & { terminated: boolean } = {
    onmessage: null,
    onerror: null,
    onmessageerror: null,
    terminated: false,
    postMessage: (message) => sent.push(message),
    terminate() {
      this.terminated = true;
    },
  };
  const reply = (request: TokenRequest, color = `w-${request.language}`) =>
    port.onmessage?.({
      data: { id: request.id, result: { fg: 'w', tokens: [[{ content: request.code, color }]] } } as TokenReply,
    });
  return { port, sent, reply };
}

function fakeMainThread(): MainThreadHighlighter & { asked: string[] } {
  const asked: string[] = [];
  return {
    asked,
    highlight: ({ code }) => {
      asked.push(code);
      return { fg: 'main', tokens: [[{ content: code, color: 'main' }]] } as HighlightResult;
    },
    resolveLanguage: (fence) => ({ ts: 'typescript', py: 'python' })[fence.trim()] ?? 'text',
    supportsLanguage: () => true,
  };
}

function setup(start?: () => TokenPort, maxQueue?: number) {
  const manual = manualPort();
  const fallback = fakeMainThread();
  const log: string[] = [];
  let working = 0;
  const clock = { now: 1000 };
  const highlighter = createWorkerHighlighter({
    startWorker: start ?? (() => manual.port),
    fallback,
    ...(maxQueue !== undefined ? { maxQueue } : {}),
    now: () => clock.now,
    log: (text) => log.push(text),
    onWorking: () => working++,
  });
  return { ...manual, fallback, log, highlighter, clock, working: () => working };
}

const colours = (result: HighlightResult | null) => result?.tokens.map((line) => line.map((t) => t.color).join(','));

describe('tokenising in a worker: the page side', () => {
  test('a block shows plain at once and is coloured when its tokens arrive; the result is kept', () => {
    const t = setup();
    const seen: HighlightResult[] = [];
    const first = t.highlighter.highlight({ code: 'let a = 1;', language: 'ts' }, (r) => seen.push(r));
    expect(colours(first)).toEqual(['inherit']);
    expect(t.sent).toEqual([{ id: 1, language: 'typescript', code: 'let a = 1;' }]);
    expect(seen).toEqual([]);
    t.reply(t.sent[0]!);
    expect(colours(seen[0]!)).toEqual(['w-typescript']);
    expect(t.working()).toBe(1);
    expect(colours(t.highlighter.highlight({ code: 'let a = 1;', language: 'ts' }, () => undefined))).toEqual([
      'w-typescript',
    ]);
    expect(t.sent).toHaveLength(1);
    expect(t.fallback.asked).toEqual([]);
  });

  test('one request in flight; the waiting ones go newest first, a repeated block joins its request', () => {
    const t = setup();
    const got: string[] = [];
    for (const code of ['a', 'b', 'c']) t.highlighter.highlight({ code, language: 'py' }, () => got.push(code));
    t.highlighter.highlight({ code: 'b', language: 'py' }, () => got.push('b again'));
    expect(t.sent.map((r) => r.code)).toEqual(['a']);
    t.reply(t.sent[0]!);
    t.reply(t.sent[1]!);
    t.reply(t.sent[2]!);
    expect(t.sent.map((r) => r.code)).toEqual(['a', 'c', 'b']);
    expect(got).toEqual(['a', 'c', 'b', 'b again']);
  });

  test('a growing block replaces its waiting earlier text; finished blocks are never replaced', () => {
    const t = setup();
    t.highlighter.highlight({ code: 'x', language: 'ts' }, () => undefined); // in flight
    const stale: string[] = [];
    t.highlighter.highlight({ code: 'int a', language: 'ts', isIncomplete: true }, () => stale.push('int a'));
    t.highlighter.highlight({ code: 'int a = 1', language: 'ts', isIncomplete: true }, () => undefined);
    t.highlighter.highlight({ code: 'int a = 1;', language: 'ts' }, () => undefined);
    t.highlighter.highlight({ code: 'int a = 1; int b', language: 'ts' }, () => undefined);
    for (let i = 0; i < 3; i++) t.reply(t.sent[i]!);
    expect(t.sent.map((r) => r.code)).toEqual(['x', 'int a = 1; int b', 'int a = 1;']);
    expect(stale).toEqual([]);
  });

  test('while a block grows it keeps the colours it has and shows the appended text plain', () => {
    const t = setup();
    t.highlighter.highlight({ code: 'ab', language: 'ts', isIncomplete: true }, () => undefined);
    t.reply(t.sent[0]!);
    const grown = t.highlighter.highlight({ code: 'abcd', language: 'ts', isIncomplete: true }, () => undefined);
    expect(grown?.tokens).toEqual([
      [{ content: 'ab', color: 'w-typescript' }, expect.objectContaining({ content: 'cd', color: 'inherit' })],
    ]);
  });

  test('the queue is bounded: past its size the oldest waiting block stays plain and is never sent', () => {
    const t = setup(undefined, 2);
    const got: string[] = [];
    for (const code of ['in flight', 'old', 'mid', 'new'])
      t.highlighter.highlight({ code, language: 'ts' }, () => got.push(code));
    for (let i = 0; i < 3; i++) t.reply(t.sent[i]!);
    expect(t.sent.map((r) => r.code)).toEqual(['in flight', 'new', 'mid']);
    expect(got).toEqual(['in flight', 'new', 'mid']);
  });

  test('a grammar that fails to load leaves its blocks plain and is not asked again for a while', () => {
    const t = setup();
    const got: string[] = [];
    t.highlighter.highlight({ code: 'a', language: 'py' }, () => got.push('a'));
    t.port.onmessage?.({ data: { id: t.sent[0]!.id, failed: 'grammar' } });
    expect(colours(t.highlighter.highlight({ code: 'b', language: 'py' }, () => got.push('b')))).toEqual(['inherit']);
    expect(t.sent).toHaveLength(1);
    expect(got).toEqual([]);
    expect(t.log).toHaveLength(1);
    t.clock.now += 10_001;
    t.highlighter.highlight({ code: 'b', language: 'py' }, () => got.push('b'));
    expect(t.sent).toHaveLength(2);
  });

  test('plain text and unknown fences are answered at once, in the theme colours, without a worker', () => {
    let started = 0;
    const manual = manualPort();
    const t = setup(() => {
      started++;
      return manual.port;
    });
    const got: HighlightResult[] = [];
    const plain = t.highlighter.highlight({ code: 'line one\nline two', language: 'text' }, (r) => got.push(r));
    const unknown = t.highlighter.highlight({ code: 'x', language: 'klingon' }, (r) => got.push(r));
    expect(plain?.fg).toBe('#24292e;--shiki-dark:#e1e4e8');
    expect(plain?.tokens.map((line) => line.map((tok) => tok.content))).toEqual([['line one'], ['line two']]);
    expect(unknown?.tokens[0]?.[0]?.content).toBe('x');
    // The same object again, so the block does not render anew.
    expect(t.highlighter.highlight({ code: 'line one\nline two', language: 'text' }, () => undefined)).toBe(plain);
    expect([started, manual.sent.length, got.length, t.fallback.asked.length]).toEqual([0, 0, 0, 0]);
    t.highlighter.highlight({ code: 'let a;', language: 'ts' }, () => undefined);
    expect([started, manual.sent.length]).toEqual([1, 1]);
  });

  test('a reply for a request no longer in flight is ignored', () => {
    const t = setup();
    const got: HighlightResult[] = [];
    t.highlighter.highlight({ code: 'a', language: 'ts' }, (r) => got.push(r));
    t.port.onmessage?.({ data: { id: 99, result: { tokens: [[{ content: 'zzz', color: 'bad' }]] } } as TokenReply });
    expect(got).toEqual([]);
  });

  // Each way the worker can be missing: every block waiting on it, and every later one, is
  // coloured on the main thread, and nothing reaches the user beyond a console line.
  const failures: [string, (t: ReturnType<typeof setup>) => void][] = [
    ['an error event (refused by the page policy, or a crash)', (t) => t.port.onerror?.(new Event('error'))],
    ['an unreadable reply', (t) => t.port.onmessageerror?.(new Event('messageerror'))],
  ];
  test.each(failures)('falls back to the main thread after %s', (_name, fail) => {
    const t = setup();
    const got: string[] = [];
    t.highlighter.highlight({ code: 'done', language: 'ts' }, () => undefined);
    t.reply(t.sent[0]!);
    t.highlighter.highlight({ code: 'flying', language: 'ts' }, (r) => got.push(`flying:${colours(r)}`));
    t.highlighter.highlight({ code: 'waiting', language: 'py' }, (r) => got.push(`waiting:${colours(r)}`));
    fail(t);
    expect(got).toEqual(['flying:main', 'waiting:main']);
    expect(t.port.terminated).toBe(true);
    expect(colours(t.highlighter.highlight({ code: 'later', language: 'ts' }, () => undefined))).toEqual(['main']);
    expect(t.sent).toHaveLength(2);
    expect(t.log).toHaveLength(1);
  });

  const unstartable: [string, () => TokenPort][] = [
    [
      'the engine has no workers',
      () => {
        throw new Error('no workers in this engine');
      },
    ],
    [
      'posting to it throws',
      () => ({
        onmessage: null,
        onerror: null,
        postMessage: () => {
          throw new DOMException('blocked', 'SecurityError');
        },
      }),
    ],
  ];
  test.each(unstartable)('colours on the main thread when %s', (_name, start) => {
    const t = setup(start);
    // As the renderer does: the returned result is shown, and whatever the callback brings after.
    const shown: Record<string, HighlightResult | null> = {};
    for (const code of ['a', 'b']) {
      const now = t.highlighter.highlight({ code, language: 'ts' }, (r) => (shown[code] = r));
      if (now) shown[code] = now;
    }
    expect([colours(shown.a!), colours(shown.b!)]).toEqual([['main'], ['main']]);
    expect(t.fallback.asked).toEqual(['a', 'b']);
    expect(t.log).toHaveLength(1);
  });
});

/** Both ends joined as a real worker would be: messages cross by structured clone, asynchronously. */
function joinedPorts(): { page: TokenPort; scope: TokenWorkerScope } {
  const page: TokenPort = {
    onmessage: null,
    onerror: null,
    postMessage: (message) => queueMicrotask(() => scope.onmessage?.({ data: structuredClone(message) })),
  };
  const scope: TokenWorkerScope = {
    onmessage: null,
    postMessage: (message) => queueMicrotask(() => page.onmessage?.({ data: structuredClone(message) })),
  };
  return { page, scope };
}

async function languageTable() {
  const { bundledLanguagesInfo } = await import('shiki/langs');
  const aliases: Record<string, string> = {};
  for (const info of bundledLanguagesInfo) for (const alias of info.aliases ?? []) aliases[alias] = info.id;
  return { ids: bundledLanguagesInfo.map((l) => l.id), aliases };
}

function coloured(
  highlighter: MainThreadHighlighter,
  input: { code: string; language: string },
): Promise<HighlightResult> {
  return new Promise((resolve) => {
    let settled = false;
    const done = (r: HighlightResult | null) => {
      if (r && !settled && r.tokens.some((line) => line.some((t) => t.color !== 'inherit'))) {
        settled = true;
        resolve(r);
      }
    };
    done(highlighter.highlight(input, done));
  });
}

const SNIPPETS: [string, string][] = [
  [
    'cpp',
    '#include <vector>\ntemplate <typename T> T sum(const std::vector<T>& v) {\n  T s{};\n  for (auto x : v) s += x;\n  return s;\n}',
  ],
  ['ts', 'export const n: number = 1;\ninterface A { b?: string }'],
  ['python', 'def f(x):\n    """doc"""\n    return [i ** 2 for i in range(x)]'],
  ['bash', 'for f in *.txt; do echo "$f" | grep -c home; done'],
  ['json', '{"a": [1, 2, null], "b": true}'],
  ['rust', 'fn main() {\n    let v: Vec<u8> = vec![1, 2];\n    println!("{:?}", v);\n}'],
  ['text', 'just words'],
  ['klingon', 'unknown fence'],
];

describe('tokenising in a worker: the same colours as the main thread', () => {
  test('a table of languages gives identical tokens (light and dark) both ways', async () => {
    const languages = await languageTable();
    const mainThread = createCodeHighlighter({
      themes: THEMES,
      createHighlighter: createShikiHighlighter,
      languages,
      afterPaint: (run) => setTimeout(run, 0),
    });
    const { page, scope } = joinedPorts();
    serveTokenRequests(scope, createShikiHighlighter);
    const viaWorker = createWorkerHighlighter({ startWorker: () => page, fallback: mainThread, log: () => undefined });
    const withDark: string[] = [];
    for (const [language, code] of SNIPPETS) {
      const here = await coloured(mainThread, { code, language });
      const there = await coloured(viaWorker, { code, language });
      expect(there).toEqual(here);
      if (there.tokens.flat().some((t) => (t.htmlStyle as Record<string, string> | undefined)?.['--shiki-dark']))
        withDark.push(language);
    }
    // Both themes travel in the tokens of every grammar, so switching the page's theme needs no new request.
    expect(withDark).toEqual(['cpp', 'ts', 'python', 'bash', 'json', 'rust']);
  }, 60_000);

  test('plain text built without the engine is what the engine gives', async () => {
    const engine = await createShikiHighlighter();
    for (const code of [
      '',
      'one line',
      'a\r\nb',
      'ends with a break\n',
      '\n\n',
      'a\rb',
      '\t<x> &amp; \u00e9 \u{1F600}',
    ])
      expect(textResult(code)).toEqual(tokenizeWith(engine, 'text', code, THEMES, true));
    expect(textResult('x', ['some-other-theme', 'github-dark'])).toBeNull();
  }, 30_000);

  test('the worker reports a grammar it cannot load and keeps answering', async () => {
    const { page, scope } = joinedPorts();
    serveTokenRequests(scope, createShikiHighlighter);
    const replies: TokenReply[] = [];
    page.onmessage = (event) => replies.push(event.data);
    page.postMessage({ id: 1, language: 'no-such-grammar', code: 'x' });
    page.postMessage({ id: 2, language: 'json', code: '{"a": 1}' });
    await vi.waitFor(() => expect(replies).toHaveLength(2), { timeout: 20_000 });
    expect(replies[0]).toEqual({ id: 1, failed: 'grammar' });
    expect(replies[1]).toEqual(expect.objectContaining({ id: 2, result: expect.anything() }));
  }, 30_000);
});
