import { codePlugin, createCodeHighlighter, type MiniHighlighter } from './markdownCode';

function fakeHighlighter(options: { failLanguage?: string; cost?: number; clock: { now: number } }) {
  const calls: string[] = [];
  const loads: string[] = [];
  const limits: (number | undefined)[] = [];
  const highlighter: MiniHighlighter = {
    loadLanguage: async (id) => {
      loads.push(id);
      if (id === options.failLanguage) throw new Error('no grammar');
    },
    codeToTokens: (code, opts) => {
      calls.push(code);
      limits.push(opts.tokenizeTimeLimit);
      options.clock.now += options.cost ?? 0;
      return {
        fg: '#000',
        bg: '#fff',
        tokens: code.split('\n').map((line) => [{ content: line, color: `c-${opts.lang}` }]),
      };
    },
  };
  return { highlighter, calls, loads, limits };
}

function setup(
  extra: { failLanguage?: string; cost?: number; cacheMax?: number; afterPaint?: (run: () => void) => void } = {},
) {
  const clock = { now: 1000 };
  const fake = fakeHighlighter({ ...extra, clock });
  const log: string[] = [];
  const plugin = createCodeHighlighter({
    themes: ['github-light', 'github-dark'],
    now: () => clock.now,
    resultCacheMax: extra.cacheMax ?? 400,
    createHighlighter: async () => fake.highlighter,
    languages: { ids: ['typescript', 'python', 'rust'], aliases: { ts: 'typescript', py: 'python' } },
    log: (text) => log.push(text),
    afterPaint: extra.afterPaint ?? ((run) => setTimeout(run, 0)),
  });
  return { plugin, clock, fake, log };
}

describe('code highlighting', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  test('languages resolve through aliases and case; unknown ones are plain text', () => {
    const { plugin } = setup();
    expect(plugin.resolveLanguage(' TS ')).toBe('typescript');
    expect(plugin.resolveLanguage('klingon')).toBe('text');
  });

  test('the first request of a grammar answers nothing, calls back plain at once and highlighted later', async () => {
    const { plugin } = setup();
    const seen: string[] = [];
    const result = plugin.highlight({ code: 'let a = 1', language: 'ts' }, (r) =>
      seen.push(String(r.tokens[0]![0]!.color)),
    );
    expect(result).toBeNull();
    expect(seen).toEqual(['inherit']);
    await vi.runAllTimersAsync();
    expect(seen).toEqual(['inherit', 'c-typescript']);
    // Now cached: answered at once.
    expect(plugin.highlight({ code: 'let a = 1', language: 'ts' })!.tokens[0]![0]!.color).toBe('c-typescript');
  });

  test('a block growing faster than the throttle reuses the last colours and appends plain text', async () => {
    const { plugin, fake, clock } = setup({ cost: 50 });
    plugin.highlight({ code: 'a', language: 'py' }, () => undefined);
    await vi.runAllTimersAsync();
    const before = fake.calls.length;
    const grown = plugin.highlight({ code: 'a\nbc', language: 'py' }, () => undefined)!;
    // 4 × the 50 ms cost is the window; nothing was re-tokenised.
    expect(fake.calls.length).toBe(before);
    expect(grown.tokens.map((line) => line.map((t) => t.color))).toEqual([['c-python'], ['inherit']]);
    const delivered: string[] = [];
    plugin.highlight({ code: 'a\nbcd', language: 'py' }, (r) => delivered.push(String(r.tokens[1]![0]!.color)));
    clock.now += 200;
    await vi.advanceTimersByTimeAsync(200);
    expect(delivered).toEqual(['c-python']);
    expect(fake.calls.at(-1)).toBe('a\nbcd');
  });

  test('a grammar that fails to load backs off for ten seconds, then retries', async () => {
    const { plugin, fake, clock, log } = setup({ failLanguage: 'rust' });
    plugin.highlight({ code: 'fn a(){}', language: 'rust' }, () => undefined);
    await vi.runAllTimersAsync();
    expect(log.some((l) => l.includes('failed to load grammar rust'))).toBe(true);
    expect(plugin.highlight({ code: 'fn b(){}', language: 'rust' }, () => undefined)!.tokens[0]![0]!.color).toBe(
      'inherit',
    );
    expect(fake.loads.filter((l) => l === 'rust')).toHaveLength(1);
    clock.now += 10_001;
    plugin.highlight({ code: 'fn c(){}', language: 'rust' }, () => undefined);
    await vi.runAllTimersAsync();
    expect(fake.loads.filter((l) => l === 'rust')).toHaveLength(2);
  });

  test('a task that spent its slice leaves further blocks plain and colours them later, newest first', async () => {
    const { plugin, fake } = setup({ cost: 5 });
    plugin.highlight({ code: 'warm', language: 'py' }, () => undefined);
    await vi.runAllTimersAsync();
    const delivered: string[] = [];
    const shown = ['x0', 'x1', 'x2', 'x3', 'x4'].map((code) =>
      plugin.highlight({ code, language: 'py' }, (r) => delivered.push(`${code}:${String(r.tokens[0]![0]!.color)}`)),
    );
    // Three blocks of 5 ms fill the 12 ms slice; the other two show plain text for now.
    expect(shown.map((r) => String(r!.tokens[0]![0]!.color))).toEqual([
      'c-python',
      'c-python',
      'c-python',
      'inherit',
      'inherit',
    ]);
    expect(delivered).toEqual(['x3:inherit', 'x4:inherit']);
    await vi.runAllTimersAsync();
    expect(delivered).toEqual(['x3:inherit', 'x4:inherit', 'x4:c-python', 'x3:c-python']);
    expect(fake.calls.filter((c) => c.startsWith('x'))).toEqual(['x0', 'x1', 'x2', 'x4', 'x3']);
    // Coloured once: answered from the cache from now on.
    expect(plugin.highlight({ code: 'x3', language: 'py' })!.tokens[0]![0]!.color).toBe('c-python');
  });

  test("a grammar's first tokenising may take longer per line than later ones", async () => {
    const { plugin, fake } = setup();
    plugin.highlight({ code: 'a = 1', language: 'py' }, () => undefined);
    await vi.runAllTimersAsync();
    plugin.highlight({ code: 'b = 2', language: 'py' });
    plugin.highlight({ code: 'let c = 3', language: 'ts' }, () => undefined);
    await vi.runAllTimersAsync();
    expect(fake.limits).toEqual([10_000, 500, 10_000]);
  });

  test("queued tokenising waits for the next paint, and a grammar's first use never runs inside a render", async () => {
    const paints: (() => void)[] = [];
    const { plugin, fake } = setup({ afterPaint: (run) => paints.push(run) });
    const seen: string[] = [];
    const note = (code: string) => (r: { tokens: { color?: string }[][] }) =>
      seen.push(`${code}:${String(r.tokens[0]![0]!.color)}`);
    plugin.highlight({ code: 'a', language: 'ts' }, note('a'));
    await vi.runAllTimersAsync();
    // The grammar is loaded; its first tokenising waits for the frame to paint.
    expect(fake.loads).toEqual(['typescript']);
    expect(fake.calls).toEqual([]);
    const b = plugin.highlight({ code: 'b', language: 'ts' }, note('b'));
    expect(b!.tokens[0]![0]!.color).toBe('inherit');
    expect(fake.calls).toEqual([]);
    while (paints.length > 0) paints.shift()!();
    expect(seen).toEqual(['a:inherit', 'b:inherit', 'b:c-typescript', 'a:c-typescript']);
    // Once used, a render tokenises the grammar's blocks at once.
    expect(plugin.highlight({ code: 'c', language: 'ts' }, note('c'))!.tokens[0]![0]!.color).toBe('c-typescript');
  });

  test('the cache evicts its oldest entry when full', async () => {
    const { plugin, fake } = setup({ cacheMax: 3 });
    plugin.highlight({ code: 'x0', language: 'py' }, () => undefined);
    await vi.runAllTimersAsync();
    for (const code of ['x1', 'x2', 'x3']) plugin.highlight({ code: `${code}\nzz`, language: 'py' });
    const calls = fake.calls.length;
    plugin.highlight({ code: 'x0', language: 'py' });
    expect(fake.calls.length).toBe(calls + 1);
  });
});

test('the real highlighter tokenises with the JavaScript regex engine and no WebAssembly', async () => {
  const compile = vi.spyOn(WebAssembly, 'compile');
  const instantiate = vi.spyOn(WebAssembly, 'instantiate');
  // Both themes' colours ride on every token as styles; the grammar splits the line into tokens
  // (plain text, used until the grammar table has arrived, is one token).
  const coloured = (r: { tokens: { htmlStyle?: Record<string, string> }[][] }) =>
    r.tokens.flat().length > 1 && r.tokens.flat().some((t) => t.htmlStyle?.['--shiki-dark']);
  const ask = () =>
    new Promise<{ tokens: { htmlStyle?: Record<string, string> }[][] }>((resolve) => {
      const first = codePlugin.highlight(
        { code: 'const n: number = 1;', language: 'ts', themes: ['github-light', 'github-dark'] },
        (r) => {
          if (coloured(r)) resolve(r);
        },
      );
      if (first && coloured(first)) resolve(first);
      setTimeout(() => resolve({ tokens: [] }), 2000);
    });
  let result = await ask();
  // The grammar list arrives as a module of its own; ask again once it is there. A loaded
  // machine can take far longer than ten asks to load it, so the wait is bounded by time.
  const deadline = Date.now() + 50_000;
  while (!coloured(result) && Date.now() < deadline) result = await ask();
  expect(coloured(result)).toBe(true);
  expect(compile).not.toHaveBeenCalled();
  expect(instantiate).not.toHaveBeenCalled();
}, 60_000);
