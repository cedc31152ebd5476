import { FakeShell } from '../../../test/fakeShell';
import type { ChatMessage, ModelRequest } from '../../model';
import type { HookEngine } from '../hooks';
import {
  makeKit,
  makeWorkspace,
  ScriptedModel,
  withOverrides,
  type RunOverrides,
  type ScriptedReply,
} from '../testing/harness';
import { runLocalAgent } from './agentLoop';
import {
  DROP_MARKER,
  ReadFileCarrier,
  compactionFailures,
  dropOldestGroups,
  fileReminders,
  messageGroups,
  overflowSize,
  summarizeConversation,
} from './compaction';
import { estimateTokens } from './diagnosis';
import { turnEventMarker } from '../turn';

const assistant = (text: string): ChatMessage => ({ role: 'assistant', content: text });
const user = (text: string): ChatMessage => ({ role: 'user', content: text });
const isSummaryRequest = (request: ModelRequest) =>
  String(request.messages.at(-1)?.content ?? '').startsWith('CRITICAL: Respond with TEXT ONLY.');

describe('compaction helpers', () => {
  test.each<[string, number | undefined]>([
    ['prompt is too long: 150,000 tokens > 128,000 maximum', 22000],
    ['input is too long: 100 tokens > 200', undefined],
    ['prompt is too long', undefined],
  ])('overflowSize(%s)', (text, size) => {
    expect(overflowSize(text)).toBe(size);
  });

  test('groups are cut before every assistant message', () => {
    const groups = messageGroups([user('u'), assistant('a1'), user('x'), assistant('a2')]);
    expect(groups.map((g) => g.map((m) => m.content))).toEqual([['u'], ['a1', 'x'], ['a2']]);
  });

  test('dropping oldest groups without a size drops 30 % (at least one) and marks a leading assistant message', () => {
    const input = [user('q'), assistant('a1'), assistant('a2'), assistant('a3')];
    const shrunk = dropOldestGroups(input, undefined)!;
    expect(shrunk.dropped).toBe(1);
    expect(shrunk.messages).toEqual([user(DROP_MARKER), assistant('a1'), assistant('a2'), assistant('a3')]);
    // The marker is not counted as a dropped message and is not doubled.
    const again = dropOldestGroups(shrunk.messages, undefined)!;
    expect(again.dropped).toBe(1);
    expect(again.messages.filter((m) => m.content === DROP_MARKER)).toHaveLength(1);
    expect(dropOldestGroups([assistant('only')], undefined)).toBeNull();
  });

  test('a summary request that overflows with a known size preserves groups worth about that many tokens', async () => {
    const big = 'x'.repeat(3000);
    const tail = Array.from({ length: 8 }, (_, i) => [
      assistant(`step ${i} ${big}`),
      { role: 'tool' as const, tool_call_id: `c${i}`, content: big },
    ]).flat();
    const perGroup = estimateTokens(tail.slice(0, 2));
    const sent: number[] = [];
    const outcome = await summarizeConversation({
      system: { role: 'system', content: 's' },
      head: [user('question')],
      tail,
      preserve: true,
      prompt: 'summarize',
      call: async (messages) => {
        sent.push(messages.length);
        if (sent.length === 1) throw new Error(`prompt is too long: ${130000 + perGroup * 2} tokens > 130000`);
        return '<summary>S</summary>';
      },
    });
    expect(outcome).toMatchObject({ status: 'done', summary: 'S' });
    // One group preserved at first, then two more worth the overflow.
    if (outcome.status === 'done') expect(messageGroups(outcome.preserved)).toHaveLength(3);
    expect(sent[0]! - sent[1]!).toBe(4);
  });

  test('too little to summarize is skipped; a failed attempt that is no overflow ends the attempts', async () => {
    const base = { system: { role: 'system' as const, content: 's' }, prompt: 'p', preserve: false };
    expect(await summarizeConversation({ ...base, head: [user('q')], tail: [], call: async () => 'x' })).toEqual({
      status: 'skipped',
      reason: 'Too little context to compact; skipped',
    });
    let calls = 0;
    const failed = await summarizeConversation({
      ...base,
      head: [user('q')],
      tail: [assistant('a')],
      call: async () => {
        calls += 1;
        throw new Error('502 bad gateway');
      },
    });
    expect(failed).toEqual({ status: 'failed', reason: '502 bad gateway' });
    expect(calls).toBe(1);
    expect(
      await summarizeConversation({ ...base, head: [user('q')], tail: [assistant('a')], call: async () => '  ' }),
    ).toEqual({
      status: 'failed',
      reason: 'The model did not produce a summary',
    });
  });

  test('file reminders: newest first, skip files read in the kept groups, big files become a pointer, at most five', () => {
    const carrier = new ReadFileCarrier();
    carrier.record({ path: 'big.txt' }, { ok: true, content: 'z'.repeat(20000) }, 1);
    for (let i = 0; i < 6; i += 1) carrier.record({ path: `f${i}.txt` }, { ok: true, content: `body ${i}` }, 10 + i);
    carrier.record({ path: 'part.txt', offset: 20 }, { ok: true, content: 'part' }, 50);
    carrier.record({ path: '.git/config' }, { ok: true, content: 'git' }, 51);
    const kept: ChatMessage[] = [
      {
        role: 'assistant',
        content: '',
        tool_calls: [{ id: 'c', type: 'function', function: { name: 'read_file', arguments: '{"path":"f5.txt"}' } }],
      },
    ];
    const reminders = fileReminders(carrier.entries(), kept).map((m) => String(m.content));
    expect(reminders).toHaveLength(5);
    expect(reminders[0]).toBe(
      '[SYSTEM] Carried across the compaction boundary — result of `read_file` on `f4.txt`,\nstill current unless something has written to it since:\n\nbody 4',
    );
    expect(reminders.some((r) => r.includes('f5.txt') || r.includes('part.txt') || r.includes('.git'))).toBe(false);
    const onlyBig = fileReminders([{ path: 'big.txt', content: 'z'.repeat(20000), readAt: 1 }], []);
    expect(onlyBig[0]!.content).toBe(
      '[SYSTEM] `big.txt` was read before the context was compacted, but its contents are too large to carry across. Use read_file if you still need it.',
    );
  });
});

describe('compaction in a run', () => {
  beforeEach(() => {
    const files: Record<string, string> = { '/ws/a.txt': 'alpha', '/ws/b.txt': 'beta' };
    const shell = new FakeShell();
    shell.on('workspace_media_kind', () => null);
    shell.on('workspace_read_lines', (args) => {
      const text = files[String(args.path)] ?? '';
      return { content: text, bytes: text.length, startLine: 1, endLine: 1, totalLines: 1, hasMore: false };
    });
  });

  function start(
    script: ScriptedReply[] | ((request: ModelRequest, index: number) => ScriptedReply),
    extra: RunOverrides = {},
  ) {
    const model = new ScriptedModel(script);
    const kit = makeKit(model, makeWorkspace(['/ws']));
    const sessionId = `s-${Math.random().toString(36).slice(2)}`;
    const options = withOverrides(
      {
        settings: { model: 'm1' },
        question: 'do it',
        sessionId,
        services: kit.services,
        runtime: kit.runtime,
        onUpdate: () => undefined,
      },
      extra,
    );
    return { model, kit, options, run: () => runLocalAgent(options) };
  }

  test('three reactive compactions in a row degrade: the second re-attaches no files, the third keeps no recent group', async () => {
    const read = (path: string): ScriptedReply => ({ toolCalls: [{ name: 'read_file', args: { path } }] });
    const overflow: ScriptedReply = { error: 'prompt is too long' };
    const main = [
      read('a.txt'),
      read('b.txt'),
      overflow,
      read('a.txt'),
      overflow,
      read('b.txt'),
      overflow,
      { text: 'done' },
    ];
    let next = 0;
    let summaries = 0;
    const { model, run } = start((request) =>
      isSummaryRequest(request) ? { text: `<summary>S${++summaries}</summary>` } : main[next++]!,
    );
    const result = await run();
    expect(result.ok).toBe(true);
    const retries = model.requests.filter((r, i) => i > 0 && isSummaryRequest(model.requests[i - 1]!));
    const texts = retries.map((r) => r.messages.map((m) => String(m.content)));
    expect(texts).toHaveLength(3);
    // First: the recent group is kept and the other file re-attached.
    expect(
      texts[0]!.some((t) => t.startsWith('[SYSTEM] Carried across the compaction boundary') && t.includes('`a.txt`')),
    ).toBe(true);
    expect(texts[0]![3]).toContain('The most recent exchange is preserved verbatim below');
    // Second, within three steps: still a kept group, no files.
    expect(texts[1]!.some((t) => t.startsWith('[SYSTEM] Carried across'))).toBe(false);
    expect(texts[1]![3]).toContain('The most recent exchange is preserved verbatim below');
    // Third: only the summary, the question and the note.
    expect(retries[2]!.messages.map((m) => m.role)).toEqual(['system', 'user', 'user', 'user']);
    expect(texts[2]![1]).toBe('<conversation_summary>\nS3\n</conversation_summary>');
    expect(texts[2]![3]).toContain('File contents were NOT preserved');
    expect(result.draft.process.turnEvents?.map((e) => e.kind === 'compaction' && e.status)).toEqual([
      'done',
      'done',
      'done',
    ]);
    expect(result.draft.process.roundNote).toContain('compacted into a summary 3 time(s)');
  });

  test('a configured compaction model writes the summary with a token of its own group', async () => {
    const { model, kit, run } = start(
      [
        { toolCalls: [{ name: 'read_file', args: { path: 'a.txt' } }] },
        { error: 'prompt is too long' },
        { text: '<summary>S</summary>' },
        { text: 'done' },
      ],
      { settings: { taskModels: { compaction: { model: 'small', groupCode: 'g9' } } } },
    );
    kit.runtime.deviceToken = async (group) => `token-${group ?? 'default'}`;
    const result = await run();
    expect(result.ok).toBe(true);
    expect([model.requests[2]!.model, model.requests[2]!.apiKey]).toEqual(['small', 'token-g9']);
    expect([model.requests[3]!.model, model.requests[3]!.apiKey]).toEqual(['m1', 'token-default']);
    expect(result.draft.usage?.call_usages?.find((c) => c.model === 'small')).toMatchObject({ compaction: true });
  });

  test('a blocking PreCompact hook skips the compaction and the overflow ends the turn', async () => {
    const { kit, run } = start([
      { toolCalls: [{ name: 'read_file', args: { path: 'a.txt' } }] },
      { error: 'prompt is too long' },
    ]);
    const seen: string[] = [];
    const engine: HookEngine = {
      dispatch: async (event, call) => {
        seen.push(`${event}:${call.matchValue ?? ''}`);
        return event === 'PreCompact' ? { block: true, hookName: 'keep-all' } : null;
      },
    };
    kit.setHooks(engine);
    const result = await run();
    expect(seen).toContain('PreCompact:reactive');
    expect(result.ok).toBe(false);
    expect(result.draft.process.turnEvents).toMatchObject([
      { kind: 'compaction', status: 'skipped', trigger: 'reactive' },
    ]);
  });

  test('a failed compaction counts against the session; after three no compaction is tried', async () => {
    const sessionId = 'fails-session';
    for (let i = 0; i < 3; i += 1) {
      const { run } = start(
        [
          { toolCalls: [{ name: 'read_file', args: { path: 'a.txt' } }] },
          { error: 'prompt is too long' },
          { error: 'upstream 500' },
        ],
        { sessionId },
      );
      const result = await run();
      expect(result.draft.process.turnEvents?.[0]).toMatchObject({
        kind: 'compaction',
        status: 'failed',
        reason: 'upstream 500',
      });
    }
    expect(compactionFailures.reached(sessionId)).toBe(true);
    const { model, run } = start(
      [{ toolCalls: [{ name: 'read_file', args: { path: 'a.txt' } }] }, { error: 'prompt is too long' }],
      { sessionId },
    );
    const result = await run();
    expect(model.requests).toHaveLength(2);
    expect(result.draft.process.turnEvents ?? []).toEqual([]);
    expect(result.draft.error?.message).toContain('type /compact in the composer');
  });

  test('a "compact" resume compacts first, reusing the running event of the prepared draft, then continues', async () => {
    const tail: ChatMessage[] = [
      {
        role: 'assistant',
        content: '',
        tool_calls: [{ id: 'c1', type: 'function', function: { name: 'read_file', arguments: '{"path":"a.txt"}' } }],
      },
      { role: 'tool', tool_call_id: 'c1', content: 'alpha' },
    ];
    const event = {
      kind: 'compaction' as const,
      id: 'compact-abc',
      trigger: 'manual',
      status: 'running' as const,
      at: 1,
      step: 1,
    };
    const draft = {
      content: `\n\n${turnEventMarker('compact-abc')}\n\n`,
      status: 'streaming' as const,
      process: { turnEvents: [event] },
    };
    const { model, run } = start([{ text: '<summary>Read a.txt.</summary>' }, { text: 'All done.' }], {
      resume: {
        draft,
        mode: 'compact',
        state: {
          v: 1,
          tail,
          step: 1,
          modelCalls: 1,
          shellRepairBudget: 2,
          budgetUsed: 0,
          sources: [],
          queries: [],
          artifacts: [],
        },
      },
    });
    const result = await run();
    expect(isSummaryRequest(model.requests[0]!)).toBe(true);
    expect(model.messagesOf(1)[1]!.content).toBe('<conversation_summary>\nRead a.txt.\n</conversation_summary>');
    expect(result.draft.process.turnEvents).toHaveLength(1);
    expect(result.draft.process.turnEvents![0]).toMatchObject({
      id: 'compact-abc',
      status: 'done',
      summary: 'Read a.txt.',
    });
    expect(result.draft.content).toContain('All done.');
  });

  test.each<[string, ChatMessage[], string]>([
    ['nothing at all', [], 'Nothing to compact'],
    [
      'only an earlier summary',
      [user('<conversation_summary>\nold\n</conversation_summary>')],
      'Nothing new since the last compaction',
    ],
    [
      'a short history',
      [user('x'.repeat(3000)), assistant('y'.repeat(6000))],
      'History is short (about 3016 tokens), not compacted',
    ],
  ])('"/compact" on %s is skipped', async (_name, history, note) => {
    const { model, run } = start([], { history, settings: { compactSession: { trigger: 'manual' } } });
    const result = await run();
    expect(model.requests).toHaveLength(0);
    expect(result.ok).toBe(true);
    expect(result.draft.process.roundNote).toBe(note);
    expect(result.draft.process.compactSkipped?.reason).toBeDefined();
  });

  test('"/compact" summarises the history, dropping the oldest groups when the request itself overflows', async () => {
    const history: ChatMessage[] = [];
    for (let i = 0; i < 10; i += 1)
      history.push(user(`q${i} ${'x'.repeat(2000)}`), assistant(`a${i} ${'y'.repeat(2000)}`));
    const { model, run } = start(
      [{ error: 'prompt is too long' }, { text: '<analysis>a</analysis><summary>The gist.</summary>' }],
      {
        history,
        question: '/compact',
        settings: { compactSession: { trigger: 'manual', instructions: 'Keep paths.' } },
      },
    );
    const result = await run();
    expect(result.ok).toBe(true);
    expect(String(model.requests[0]!.messages.at(-1)!.content)).toContain('Keep paths.');
    expect(model.requests[1]!.messages.length).toBeLessThan(model.requests[0]!.messages.length);
    expect(result.draft.content).toBe('<conversation_summary>\nThe gist.\n</conversation_summary>');
    expect(result.draft.process.compactBoundary).toEqual({ summary: 'The gist.', covered: 20 });
    expect(result.draft.process.roundNote).toMatch(
      /^Conversation history compacted \(20 messages → 9-char summary\) · the history was longer than the window; the earliest \d+ messages did not make it into the summary$/,
    );
    expect(result.draft.process.compactProgress).toBeUndefined();
  });
});
