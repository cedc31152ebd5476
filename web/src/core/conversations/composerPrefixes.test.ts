// The templates loaded so far are the module's own memo: each test loads a fresh copy of the module
// (and of the translations it reads, so that hiding texts below reaches the copy in use).
let prefixes: typeof import('./composerPrefixes');
let i18n: (typeof import('../i18n/i18n'))['i18n'];

beforeEach(async () => {
  vi.resetModules();
  prefixes = await import('./composerPrefixes');
  ({ i18n } = await import('../i18n/i18n'));
});

describe('before and after the templates are loaded', () => {
  // These cases stand for a page whose chat texts are not loaded yet: hide the bundled ones.
  const hidden = new Map<string, unknown>();
  beforeEach(() => {
    for (const language of ['en-US', 'zh-CN']) {
      const chat = i18n.store.data[language]?.chat as Record<string, unknown> | undefined;
      if (chat && 'composer' in chat) {
        hidden.set(language, chat.composer);
        delete chat.composer;
      }
    }
  });
  afterEach(() => {
    for (const [language, composer] of hidden)
      (i18n.store.data[language]!.chat as Record<string, unknown>).composer = composer;
    hidden.clear();
  });

  test('the zh-CN skill sentence is recognised while the interface is in English, once loaded', async () => {
    const text = '使用「写作助手」技能（技能 id：writer）完成：\n写一封信';
    expect(prefixes.parseComposerPrefix(text)).toBeNull();
    await prefixes.loadComposerPrefixes(prefixes.bundledPrefixLoader);
    expect(prefixes.parseComposerPrefix(text)).toEqual({
      kind: 'skill',
      id: 'writer',
      title: '写作助手',
      rest: '写一封信',
    });
  });

  test('two loads at once share one load and the version grows by one', async () => {
    const loader = vi.fn(async (language: string) => prefixes.BUNDLED_PREFIX_TEMPLATES[language] ?? {});
    const heard = vi.fn();
    prefixes.onComposerPrefixesLoaded(heard);
    const before = prefixes.composerPrefixesVersion();
    const first = prefixes.loadComposerPrefixes(loader);
    expect(prefixes.loadComposerPrefixes(loader)).toBe(first);
    await first;
    expect(prefixes.composerPrefixesVersion()).toBe(before + 1);
    expect(loader).toHaveBeenCalledTimes(2);
    expect(heard).toHaveBeenCalledTimes(1);
    await prefixes.loadComposerPrefixes(loader);
    expect(loader).toHaveBeenCalledTimes(2);
  });

  test('a failing load is swallowed', async () => {
    const offline = async () => {
      throw new Error('offline');
    };
    await expect(prefixes.loadComposerPrefixes(offline)).resolves.toBeUndefined();
  });
});

describe('parsing', () => {
  beforeEach(async () => {
    await prefixes.loadComposerPrefixes(prefixes.bundledPrefixLoader);
  });

  test.each([
    [
      'Use the "Writer" skill (skill id: writer) to:\nDraft\n\nmore',
      { kind: 'skill', id: 'writer', title: 'Writer', rest: 'Draft\n\nmore' },
    ],
    [
      'Use the "Writer" skill (skill id: writer) to:\n\nDraft',
      { kind: 'skill', id: 'writer', title: 'Writer', rest: '\nDraft' },
    ],
    ['Use the " " skill (skill id: w1) to: go', { kind: 'skill', id: 'w1', title: 'w1', rest: ' go' }],
    [
      'Use the MCP server "github" to:\nlist issues',
      { kind: 'mcp', id: 'github', title: 'github', rest: 'list issues' },
    ],
    ['使用 MCP 服务「github」完成：看看', { kind: 'mcp', id: 'github', title: 'github', rest: '看看' }],
    ['Use the "Writer" skill (skill id:  ) to: x', null],
    ['Please Use the MCP server "github" to: x', null],
  ])('%j', (text, expected) => {
    expect(prefixes.parseComposerPrefix(text)).toEqual(expected);
  });

  test('a template without the needed placeholder is ignored', async () => {
    // A page that never loaded the bundled templates.
    vi.resetModules();
    prefixes = await import('./composerPrefixes');
    ({ i18n } = await import('../i18n/i18n'));
    await prefixes.loadComposerPrefixes(async () => ({ skill: 'Skill {{title}}:', mcp: 'Server:' }));
    expect(prefixes.parseComposerPrefix('Skill X: go')).toBeNull();
    expect(prefixes.parseComposerPrefix('Server: go')).toBeNull();
  });

  test('mentions are found anywhere in every text and merged', () => {
    const found = prefixes.findComposerMentions([
      '',
      null,
      'Use the "A" skill (skill id: a) to: x. Use the MCP server "fs" to: y',
      '使用「B」技能（技能 id：b）完成：z',
    ]);
    expect(found).toEqual({ skills: new Set(['a', 'b']), mcpServers: new Set(['fs']) });
    const merged = prefixes.mergeComposerMentions(found, { skills: new Set(['c']), mcpServers: new Set() });
    expect([...merged.skills]).toEqual(['a', 'b', 'c']);
    expect(prefixes.mergeComposerMentions(found)).toBe(found);
  });

  test('content text joins strings and text parts, dropping empty ones', () => {
    expect(prefixes.composerContentText(['one', { type: 'text', text: 'two' }, { type: 'image' }, ''])).toBe(
      'one\ntwo',
    );
    expect(prefixes.composerContentText('plain')).toBe('plain');
    expect(prefixes.composerContentText(undefined)).toBe('');
  });
});
