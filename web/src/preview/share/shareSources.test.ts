import { buildPosterSpec, type TranscriptBody } from './posterSpec';
import {
  achievementSource,
  conversationSource,
  inviteSource,
  maskAccount,
  mcpSource,
  skillSource,
  sourceFromShared,
  type ConversationBody,
  type ShareConversationMessage,
  type SkillBody,
} from './shareSources';

const KEY = 'sk-proj-abcdefghijklmnop1234567890';

function msg(id: number, role: 'user' | 'assistant', content: unknown, extra: Partial<ShareConversationMessage> = {}) {
  return { id: `m${id}`, role, content, status: 'done', ...extra } as ShareConversationMessage;
}

function pairs(n: number, answer = (i: number) => `answer ${i}`) {
  return Array.from({ length: n }, (_, i) => [
    msg(2 * i, 'user', `question ${i}`),
    msg(2 * i + 1, 'assistant', answer(i)),
  ]).flat();
}

describe('conversationSource', () => {
  it('masks a key in every text that leaves: draft, poster and transcript', () => {
    const source = conversationSource({
      title: `Deploy with ${KEY}`,
      model: 'm1',
      messages: [
        msg(1, 'user', [{ type: 'text', text: `My key is ${KEY}, why does it fail?` }]),
        msg(
          2,
          'assistant',
          `<think>the key ${KEY} looks fine</think>Because export OPENAI_API_KEY=${KEY} was never run.`,
        ),
      ],
    });
    const spec = buildPosterSpec(source, { site: 'https://quorvik.example' });
    const long = buildPosterSpec(source, { layout: 'long', site: 'https://quorvik.example' });
    const everything = JSON.stringify([source.draft, source.body, spec, long]);
    expect(everything).not.toContain('abcdefghijklmnop');
    expect(everything).toContain('[redacted]');
    // The thinking never leaves; the answer does, masked.
    expect(everything).not.toContain('looks fine');
    const body = source.body as ConversationBody;
    expect(body.exchanges[0]?.a).toBe('Because export OPENAI_API_KEY=[redacted] was never run.');
    expect((long.body as TranscriptBody).messages).toBe(source.draft.payload.messages);
    expect(source.disclosure).toContain('Secrets found in 2 messages were masked');
    expect(source.confirm).toBe(true);
  });

  it('summarises a markdown answer as one plain line, cut to 120 characters', () => {
    const answer =
      '## Fix\n\nRun **`make build`**, then see [the log](https://x.test/log).\n\n```sh\nmake\n```\n- ' +
      'z'.repeat(200);
    const source = conversationSource({ messages: [msg(1, 'user', 'why?'), msg(2, 'assistant', answer)] });
    const { summary } = source.draft;
    expect(summary.startsWith('Fix\nRun **`make build`**, then see the log.\n• zzz')).toBe(true);
    expect(summary).not.toMatch(/##|\]\(|```/);
    expect(summary).toHaveLength(121);
    expect(summary.endsWith('…')).toBe(true);
    // The poster's subtitle is that summary.
    expect(buildPosterSpec(source, { site: 'https://quorvik.example' }).subtitle).toBe(summary);
  });

  it('keeps the first 200 of 250 messages and says so', () => {
    const source = conversationSource({ messages: pairs(125) });
    const messages = source.draft.payload.messages as unknown[];
    expect(messages).toHaveLength(200);
    expect(source.draft.payload.stats).toEqual({ turns: 100, tools: 0 });
    expect(source.disclosure).toContain('50 later messages were left out (size limit)');
  });

  it('cuts a 15,000-character answer to 12,000 and stops before 600,000 characters in all', () => {
    const long = conversationSource({ messages: pairs(1, () => 'x'.repeat(15_000)) });
    const answer = (long.draft.payload.messages as { text: string }[])[1]!.text;
    expect(answer).toBe('x'.repeat(12_000) + '\n\n…');
    // 60 pairs of 12,003-character answers pass 600,000 at the 50th answer.
    const big = conversationSource({ messages: pairs(60, () => 'y'.repeat(20_000)) });
    const kept = big.draft.payload.messages as { role: string; text: string }[];
    expect(kept.reduce((n, m) => n + m.text.length, 0)).toBeLessThanOrEqual(600_000);
    expect(kept.at(-1)?.role).toBe('user');
    expect(kept).toHaveLength(99);
  });

  it('skips unfinished messages and lists each answer’s tools once', () => {
    const source = conversationSource({
      messages: [
        msg(1, 'user', 'first question'),
        msg(2, 'assistant', 'first answer', {
          process: { agentTools: [{ name: 'read_file' }, { name: 'read_file' }, { name: 'run_shell' }] },
        }),
        msg(3, 'user', 'second question'),
        msg(4, 'assistant', 'second answer'),
        msg(5, 'user', 'third question'),
        msg(6, 'assistant', 'still writing', { status: 'streaming' }),
      ],
      toolEvents: [
        { messageId: 'm4', name: 'search_web' },
        { messageId: 'm2', name: 'edit' },
      ],
    });
    const messages = source.draft.payload.messages as { text: string; tools?: string[] }[];
    expect(messages.map((m) => m.tools)).toEqual([
      undefined,
      ['read_file', 'run_shell'],
      undefined,
      ['search_web'],
      undefined,
    ]);
    expect(source.draft).toMatchObject({ title: 'first question', summary: 'first answer' });
    const body = source.body as ConversationBody;
    expect(body.exchanges).toEqual([
      { q: 'first question', a: 'first answer' },
      { q: 'second question', a: 'second answer' },
    ]);
    expect(body.stats).toBe('3 turns · 3 tool calls · done on a real computer');
  });

  it.each([
    ['no messages', []],
    ['only answers', [msg(1, 'assistant', 'hello')]],
    ['a question still pending', [msg(1, 'user', 'q', { status: 'pending' })]],
    ['a blank question', [msg(1, 'user', '   ')]],
  ])('refuses %s', (_name, messages) => {
    expect(() => conversationSource({ messages })).toThrow('This conversation has nothing to share yet');
  });

  it('shows one exchange for one question, with no answer when none follows', () => {
    const body = conversationSource({ messages: [msg(1, 'user', 'q'.repeat(200))] }).body as ConversationBody;
    expect(body.exchanges).toEqual([{ q: 'q'.repeat(160) + '…', a: '' }]);
    expect(body.stats).toBe('1 turns · done by Quorvik on a real computer');
  });
});

describe('skillSource', () => {
  it('includes references while they fit and reads the manual for the card', () => {
    const content =
      '---\nname: deploy\nmetadata:\n  version: "1.2"\n---\n\n# Deploy\n\nStep 1\nStep 2\n\nStep 3\nStep 4\nStep 5\nStep 6\nStep 7';
    const source = skillSource({
      name: 'deploy',
      description: 'd'.repeat(250),
      whenToUse: 'When shipping',
      content,
      references: [
        { name: 'a', content: 'x'.repeat(150_000) },
        { name: 'b.md', content: 'y'.repeat(40_000) },
        { name: 'c', content: 'z'.repeat(20_000) },
        { name: 'd', content: 'small' },
      ],
    });
    expect((source.draft.payload.files as { path: string }[]).map((f) => f.path)).toEqual([
      'references/a.md',
      'references/b.md',
    ]);
    const body = source.body as SkillBody;
    expect(body.excerpt).toEqual(['# Deploy', 'Step 1', 'Step 2', 'Step 3', 'Step 4', 'Step 5', 'Step 6']);
    expect(body.description).toHaveLength(201);
    expect(body.tags).toEqual(['v1.2', '2 references', '16 lines']);
    expect(skillSource({ name: 'x', description: '', content: 'no front matter' }).body).toMatchObject({
      tags: ['1 lines'],
    });
    // Skill texts are shared as written.
    expect(source.draft.payload.content).toBe(content);
  });
});

describe('mcpSource', () => {
  it('replaces secrets in a stdio server and lists keys by name', () => {
    const source = mcpSource({
      name: 'db',
      transport: 'stdio',
      command: 'npx',
      args: ['-y', 'db-mcp', '--token', 'abc', '--db-password=hunter2', '/srv/data'],
      envKeys: ['DB_URL', 'API_TOKEN', 'REGION'],
      tools: [{ name: 'query', description: 'q'.repeat(200) }],
    });
    expect(source.draft.payload).toMatchObject({
      args: ['-y', 'db-mcp', '--token', '<YOUR_TOKEN>', '--db-password=<YOUR_PASSWORD>', '/srv/data'],
      env_keys: ['DB_URL', 'API_TOKEN', 'REGION'],
    });
    expect(JSON.stringify(source)).not.toMatch(/hunter2|"abc"/);
    const body = source.body;
    expect(body).toMatchObject({ transport: 'stdio', chips: ['1 tools', 'Needs DB_URL', 'Needs API_TOKEN'] });
    const config = JSON.parse((body as { lines: string[] }).lines.join('\n'));
    expect(config.mcpServers.db.env).toEqual({
      DB_URL: '<YOUR_DB_URL>',
      API_TOKEN: '<YOUR_API_TOKEN>',
      REGION: '<YOUR_REGION>',
    });
    expect(source.disclosure[0]).toBe('5 secret values were replaced by placeholders');
  });

  it('strips an http server’s credentials and upper-cases header names', () => {
    const source = mcpSource({
      name: 'web',
      transport: 'http',
      url: 'https://u:p@mcp.example.com/sse?apikey=abc&page=2',
      headerKeys: ['Authorization'],
      tools: [],
    });
    expect(source.draft.payload.url).toBe('https://mcp.example.com/sse?apikey=YOUR_APIKEY&page=2');
    const config = JSON.parse((source.body as { lines: string[] }).lines.join('\n'));
    expect(config.mcpServers.web).toEqual({
      type: 'http',
      url: 'https://mcp.example.com/sse?apikey=YOUR_APIKEY&page=2',
      headers: { Authorization: '<YOUR_AUTHORIZATION>' },
    });
    expect((source.body as { lines: string[] }).lines[1]).toBe('  "mcpServers": {');
  });
});

describe('achievementSource and inviteSource', () => {
  const stats = {
    periodLabel: 'March',
    level: { level: 4, name: 'Builder', progress: 0.5 },
    creditsUsed: 12000,
    activeDays: 20,
    longestStreak: 7,
    modelsTried: 9,
    currentStreak: 0,
    badges: Array.from({ length: 10 }, (_, i) => ({ label: `b${i}` })),
    topModels: ['m1', 'm2', 'm3', 'm4', 'm5', 'm6'],
  };
  it('lists the metrics in order, calls and the current streak only when they count', () => {
    const format = (n: number) => n.toLocaleString('en-US');
    const plain = achievementSource(stats, format);
    expect((plain.draft.payload.metrics as { label: string }[]).map((m) => m.label)).toEqual([
      'Credits used',
      'Active days',
      'Longest streak',
      'Models tried',
    ]);
    expect(plain.draft.payload).toMatchObject({ headline: 'Level 4 · 20 active days', period_label: 'March' });
    expect((plain.draft.payload.badges as unknown[]).length).toBe(8);
    expect((plain.draft.payload.top_models as unknown[]).length).toBe(5);
    expect(plain.body).toMatchObject({ badges: ['b0', 'b1', 'b2', 'b3', 'b4', 'b5'], models: ['m1', 'm2', 'm3'] });
    const busy = achievementSource({ ...stats, calls: 3, currentStreak: 2 }, format);
    expect((busy.draft.payload.metrics as { label: string; value: string }[]).slice(4)).toEqual([
      { label: 'Calls', value: '3' },
      { label: 'Current streak', value: '2' },
    ]);
    expect((busy.draft.payload.metrics as { value: string }[])[0]?.value).toBe('12,000');
  });

  it('quotes an invitation’s message, else shows example tasks', () => {
    expect(inviteSource('Try it!').body).toMatchObject({ quote: 'Try it!' });
    const plain = inviteSource();
    expect(plain.body).toMatchObject({ label: 'Things it can do for you' });
    expect((plain.body as { examples: string[] }).examples).toHaveLength(4);
    expect((plain.body as { perks: { key: string }[] }).perks.map((p) => p.key)).toEqual([
      'local',
      'safe',
      'skills',
      'auto',
    ]);
  });
});

describe('sourceFromShared', () => {
  it('rebuilds the same card from a stored item', () => {
    const source = conversationSource({ model: 'm', messages: pairs(2) });
    const again = sourceFromShared(JSON.parse(JSON.stringify(source.draft)));
    expect(again.body).toEqual(source.body);
    expect(again).toMatchObject({ confirm: false, disclosure: [] });
  });

  it('reads missing fields as empty', () => {
    expect(sourceFromShared({ kind: 'skill' }).body).toEqual({
      type: 'skill',
      name: '',
      description: '',
      whenToUse: '',
      whenToUseLabel: 'When to use',
      excerpt: [],
      tags: [],
    });
    expect(sourceFromShared({ kind: 'conversation', payload: { messages: 'bad' } }).body).toMatchObject({
      exchanges: [],
      model: '',
    });
  });

  it('shows a board as a card of its commands', () => {
    const commands = Array.from({ length: 9 }, (_, i) => ({
      kind: i % 2 ? 'action' : 'data',
      title: `c${i}`,
      command: i === 0 ? 'x'.repeat(60) : `run ${i}`,
    }));
    const body = sourceFromShared({ kind: 'board', payload: { name: 'Ops', commands } }).body as SkillBody;
    expect(body.name).toBe('Ops');
    expect(body.excerpt).toHaveLength(7);
    expect(body.excerpt[0]).toBe(`◷ c0 · ${'x'.repeat(48)}…`);
    expect(body.excerpt[1]).toBe('▶ c1 · run 1');
  });

  it('refuses a kind it does not know', () => {
    expect(() => sourceFromShared({ kind: 'toString' })).toThrow('Unknown kind of shared item: "toString"');
  });
});

describe('buildPosterSpec', () => {
  const source = conversationSource({ title: 'Fix the build', messages: pairs(1) });
  it.each([
    [{}, { url: undefined, qrPending: 'QR code appears after you agree' }],
    [{ shareId: 'ab c' }, { url: 'https://quorvik.example/s/ab%20c', qrPending: undefined }],
  ])('links the QR code only with a share id (%j)', (options, want) => {
    const spec = buildPosterSpec(source, { site: 'https://quorvik.example/', ...options });
    expect(spec).toMatchObject({
      kicker: 'Conversation',
      title: 'Fix the build',
      subtitle: 'answer 0',
      author: 'Quorvik',
      authorLine: 'Shared by Quorvik',
      footnote: 'quorvik.example · The AI agent that works on your computer',
      scanHint: 'Scan with any camera',
    });
    expect(spec.url).toBe(want.url);
    expect(spec.qrPending).toBe(want.qrPending);
  });

  it('draws the long layout as a transcript without a subtitle', () => {
    const spec = buildPosterSpec(source, {
      layout: 'long',
      author: 'Ana',
      title: 'Mine',
      hasInvite: true,
      site: 'https://q.example',
    });
    expect(spec).toMatchObject({ title: 'Mine', authorLine: 'Shared by Ana' });
    expect(spec.subtitle).toBeUndefined();
    expect(spec.gift).toBeTruthy();
    const body = spec.body as TranscriptBody;
    expect(body.type).toBe('transcript');
    expect(body.closing(3)).toBe('3 more message(s) — scan to read the full conversation');
    expect(body.closing(0)).toBe('This reply is long — scan to read the rest');
  });

  it('invites in the invitation’s own words', () => {
    expect(buildPosterSpec(inviteSource(), { author: 'Ana', site: '' })).toMatchObject({
      authorLine: 'Ana invites you',
      footnote: ' · The AI agent that works on your computer',
    });
  });
});

describe('maskAccount', () => {
  it.each([
    ['alice@example.com', 'al***'],
    ['ab@example.com', 'a***'],
    ['a@example.com', 'a***'],
    ['李小明@example.com', '李小***'],
    ['bob', 'bo***'],
  ])('%s → %s', (account, want) => {
    expect(maskAccount(account)).toBe(want);
  });
});
