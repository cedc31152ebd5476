import { LocalConversationStore } from '../../core/conversations/localConversationStore';
import { MemoryConversationRepository } from '../../core/conversations/memoryRepository';
import { PendingInputs } from '../loop/interjections';
import type { AssistantDraft, ToolCallEntry, TurnSettings } from '../turn';
import {
  createChatStore,
  slimToolForStore,
  slimToolForWire,
  type ChatStoreDeps,
  type SessionMessage,
} from './chatStore';
import { jsonSizeAtMost, nextSequence, restoreOmitted } from './chatState';
import { STREAM_UPDATE_MS } from './chatKit';
import { FIRST_PAGE } from './chatState';
import { ConversationRunManager } from './runManager';
import { activeComputerSwitch, LOCAL_COMPUTER, remoteComputer } from '../../core/computer/activeComputer';
import { unavailableTurns, type RemoteTurnPort } from '../../core/computer/turnLink';
import type { RemoteLink } from '../../core/host/callNative';
import type { TurnOutcome, TurnRequest } from './turnEngine';

function draft(content: string, status: AssistantDraft['status']): AssistantDraft {
  return { content, status, process: { agentChannel: 'local', agentStatus: status === 'done' ? 'done' : 'running' } };
}

/** A model whose first turn waits for `release()`; later turns end at once. `models` lists each turn's model. */
function firstTurnHeld() {
  const held: { models: string[]; release?: () => void } = { models: [] };
  const runTurn = (request: TurnRequest) =>
    new Promise<TurnOutcome>((resolve) => {
      held.models.push(request.settings.model);
      const done = () => resolve({ ok: true, route: 'local', draft: draft('x', 'done') });
      if (held.models.length === 1) held.release = done;
      else done();
    });
  return { held, runTurn };
}

function setup(runTurn: ChatStoreDeps['runTurn'], extra: Partial<ChatStoreDeps> = {}) {
  const conversations = new LocalConversationStore({ chooseRepository: () => new MemoryConversationRepository() });
  const chat = createChatStore({
    rebindContext: (_sessionId, context) => context,
    computer: activeComputerSwitch(),
    conversations,
    pending: new PendingInputs(),
    runManager: new ConversationRunManager(),
    runTurn,
    hasNativeHost: () => true,
    ...extra,
  });
  return { conversations, chat, store: chat.useChatStore };
}

describe('send', () => {
  test('streaming updates are coalesced to one per update interval; the first and non-streaming ones apply at once', async () => {
    vi.useFakeTimers();
    try {
      let push!: (d: AssistantDraft) => void;
      let finish!: () => void;
      const { store } = setup(
        (request: TurnRequest) =>
          new Promise<TurnOutcome>((resolve) => {
            push = (d) => request.onUpdate?.(d);
            finish = () => resolve({ ok: true, route: 'local', draft: draft('abcd', 'done') });
          }),
      );
      const seen: string[] = [];
      store.subscribe((state) => {
        const text = String(state.bySession.s?.[1]?.content ?? '');
        if (seen[seen.length - 1] !== text) seen.push(text);
      });
      const sending = store.getState().send('s', { question: 'q' }, { model: 'm' });
      await vi.waitFor(() => expect(push).toBeTypeOf('function'));
      push(draft('a', 'streaming'));
      push(draft('ab', 'streaming'));
      push(draft('abc', 'streaming'));
      expect(seen[seen.length - 1]).toBe('a');
      await vi.advanceTimersByTimeAsync(STREAM_UPDATE_MS - 1);
      expect(seen[seen.length - 1]).toBe('a');
      await vi.advanceTimersByTimeAsync(1);
      expect(seen[seen.length - 1]).toBe('abc');
      push(draft('abcd', 'done'));
      expect(seen[seen.length - 1]).toBe('abcd');
      finish();
      await vi.runAllTimersAsync();
      await expect(sending).resolves.toBe(true);
      expect(seen).toEqual(['', 'a', 'abc', 'abcd']);
    } finally {
      vi.useRealTimers();
    }
  });

  test('the stored answer carries how long each think block took', async () => {
    let clock = 1000;
    let push!: (d: AssistantDraft) => void;
    let finish!: () => void;
    const { store } = setup(
      (request: TurnRequest) =>
        new Promise<TurnOutcome>((resolve) => {
          push = (d) => request.onUpdate?.(d);
          finish = () => resolve({ ok: true, route: 'local', draft: draft('<think>hmm</think>4', 'done') });
        }),
      { now: () => clock },
    );
    const sending = store.getState().send('s', { question: 'q' }, { model: 'm' });
    await vi.waitFor(() => expect(push).toBeTypeOf('function'));
    push(draft('<think>hmm', 'streaming'));
    clock = 4200;
    push(draft('<think>hmm</think>4', 'done'));
    finish();
    await expect(sending).resolves.toBe(true);
    expect(store.getState().bySession.s?.[1]?.process?.thinkTimes).toEqual([{ start: 1000, end: 4200 }]);
  });

  test.each([
    ['nothing at all', { question: '   ' }, false],
    ['only an image', { question: '', images: ['data:image/png;base64,AA=='] }, true],
  ])('a send with %s answers %s', async (_name, input, expected) => {
    const runTurn = vi.fn(async (): Promise<TurnOutcome> => ({ ok: true, route: 'local', draft: draft('ok', 'done') }));
    const { store } = setup(runTurn);
    await expect(store.getState().send('s', input, { model: 'm' })).resolves.toBe(expected);
    expect(runTurn).toHaveBeenCalledTimes(expected ? 1 : 0);
  });

  test('a database failure at the start shows in the assistant message and the send answers false', async () => {
    const runTurn = vi.fn();
    const { store, conversations } = setup(runTurn);
    vi.spyOn(conversations, 'startRun').mockRejectedValue(new Error('disk full'));
    await expect(store.getState().send('s', { question: 'q' }, { model: 'm' })).resolves.toBe(false);
    const [, assistant] = store.getState().bySession.s!;
    expect(assistant).toMatchObject({
      status: 'error',
      error: { code: -1, message: "Couldn't create the local session: disk full", statusCode: 0, traceId: '' },
    });
    expect(store.getState().busy.s).toBeUndefined();
    expect(runTurn).not.toHaveBeenCalled();
  });

  test('a second send while busy is refused; a thrown engine failure ends the run as failed', async () => {
    let fail!: (error: Error) => void;
    const { store, conversations } = setup(() => new Promise<TurnOutcome>((_, reject) => (fail = reject)));
    const first = store.getState().send('s', { question: 'one' }, { model: 'm' });
    await vi.waitFor(() => expect(fail).toBeTypeOf('function'));
    await expect(store.getState().send('s', { question: 'two' }, { model: 'm' })).resolves.toBe(false);
    fail(new Error('engine crashed'));
    await expect(first).resolves.toBe(false);
    const bundle = await conversations.load('s');
    expect(bundle?.runs[0]?.status).toBe('failed');
    expect(bundle?.messages[1]).toMatchObject({ status: 'error', error: { message: 'engine crashed' } });
  });
});

describe('sequences and slimming', () => {
  const m = (sequence?: number): SessionMessage => ({
    key: String(sequence),
    role: 'user',
    content: '',
    status: 'done',
    timestamp: 0,
    ...(sequence !== undefined ? { sequence } : {}),
  });
  test.each([
    [
      'after the last stored message, counting unstored ones after it',
      [m(4), m(5), m()],
      { olderCount: 4, prepends: 0 },
      7,
    ],
    ['from the window when nothing has a sequence', [m(), m()], { olderCount: 3, prepends: 0 }, 5],
    ['an empty session', [], undefined, 0],
  ])('nextSequence: %s', (_name, messages, window, expected) => {
    expect(nextSequence(messages, window)).toBe(expected);
  });

  test.each([
    [null, 4],
    ['abc', 5],
    [12345, 5],
    [Infinity, 4],
    [true, 4],
    [false, 5],
    [[1, 2], 5],
    [{ a: 1, b: undefined }, 7],
  ])('jsonSizeAtMost(%j) = %i', (value, size) => {
    expect(jsonSizeAtMost(value, 1000)).toBe(size);
  });

  const entry: ToolCallEntry = {
    step: 1,
    id: 't1',
    name: 'run_shell',
    args: { command: 'x'.repeat(600), env: { big: 'y'.repeat(300) } },
    status: 'done',
    resultText: 'r'.repeat(3000),
    meta: {
      hunk: { text: 'h'.repeat(3000) },
      stdout: 'o'.repeat(3000),
      small: 1,
      subRun: [{ result: 'big', steps: 2 }],
    },
  };

  test('store slimming drops large results and meta but keeps the view keys; wire slimming also trims arguments', () => {
    const stored = slimToolForStore(entry);
    expect(stored.resultText).toBeUndefined();
    expect(Object.keys(stored.meta!)).toEqual(['hunk', 'small', 'subRun']);
    expect(stored.meta!.subRun).toEqual([{ steps: 2 }]);
    expect(stored.omitted).toEqual(['resultText', 'meta.stdout']);
    const wire = slimToolForWire(entry);
    expect(wire.args).toEqual({ command: 'x'.repeat(200) });
    expect(wire.omitted).toEqual(expect.arrayContaining(['resultText', 'meta.hunk', 'meta.stdout', 'args']));
    expect(slimToolForStore({ ...entry, status: 'running' })).toEqual({ ...entry, status: 'running' });
    const message = (tool: ToolCallEntry): SessionMessage => ({
      key: 'a',
      role: 'assistant',
      content: '',
      status: 'done',
      timestamp: 0,
      process: { agentTools: [tool] },
    });
    expect(restoreOmitted(message(wire), message(entry)).process!.agentTools![0]).toEqual(entry);
  });
});

describe('queue and notes', () => {
  test('an item queued without any context in a session that never sent is paused at the head', () => {
    const pending = new PendingInputs();
    const { store } = setup(vi.fn(), { pending });
    expect(store.getState().enqueue('s', '  later  ')).toBe(true);
    expect(pending.snapshotPending('s')).toMatchObject({ queued: [{ text: 'later' }], paused: true });
    expect(store.getState().flushQueue('s')).toBe(false);
  });

  test("interjections need a busy session and a text; they land in the running turn's inbox", async () => {
    const pending = new PendingInputs();
    let release!: () => void;
    let calls = 0;
    const { store } = setup(
      (request: TurnRequest) =>
        new Promise<TurnOutcome>((resolve) => {
          const done = () => {
            request.onUpdate?.(draft('x', 'done'));
            resolve({ ok: true, route: 'local', draft: draft('x', 'done') });
          };
          calls += 1;
          if (calls === 1) release = done;
          else done();
        }),
      { pending },
    );
    expect(store.getState().interject('s', 'hi')).toBe(false);
    const sending = store.getState().send('s', { question: 'q' }, { model: 'm' });
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    expect(store.getState().interject('s', '   ')).toBe(false);
    expect(store.getState().interject('s', ' also check tests ')).toBe(true);
    expect(pending.notesOf('s').map((n) => n.text)).toEqual(['also check tests']);
    release();
    await sending;
    // Unconsumed notes move to the queue and are sent as the next turn.
    await vi.waitFor(() =>
      expect(store.getState().bySession.s?.map((m) => m.content)).toEqual(['q', 'x', 'also check tests', 'x']),
    );
  });

  test('a message queued without settings goes on the model the conversation is bound to now', async () => {
    const pending = new PendingInputs();
    const { held, runTurn } = firstTurnHeld();
    const rebound: [string, string][] = [];
    const { store } = setup(runTurn, {
      pending,
      // A model picked for the conversation while its turn ran is the one stored for it.
      rebindContext: (sessionId, context) => {
        rebound.push([sessionId, context.model]);
        return { ...context, model: 'picked-since', groupCode: 'g2' };
      },
    });
    const sending = store.getState().send('s', { question: 'q' }, { model: 'm', groupCode: 'g1' });
    await vi.waitFor(() => expect(held.release).toBeTypeOf('function'));
    expect(store.getState().enqueue('s', 'later')).toBe(true);
    held.release!();
    await sending;
    await vi.waitFor(() => expect(held.models).toEqual(['m', 'picked-since']));
    expect(rebound).toEqual([['s', 'm']]);
    const questions = store
      .getState()
      .bySession.s?.filter((m) => m.role === 'user')
      .map((m) => m.content);
    expect(questions).toEqual(['q', 'later']);
  });

  test('a message queued with settings of its own keeps them', async () => {
    const pending = new PendingInputs();
    const { held, runTurn } = firstTurnHeld();
    const rebindContext = vi.fn((_sessionId: string, context: TurnSettings) => ({ ...context, model: 'other' }));
    const { store } = setup(runTurn, { pending, rebindContext });
    const sending = store.getState().send('s', { question: 'q' }, { model: 'm' });
    await vi.waitFor(() => expect(held.release).toBeTypeOf('function'));
    expect(store.getState().enqueue('s', 'later', { model: 'chosen' })).toBe(true);
    held.release!();
    await sending;
    await vi.waitFor(() => expect(held.models).toEqual(['m', 'chosen']));
    expect(rebindContext).not.toHaveBeenCalled();
  });
});

describe('the active computer', () => {
  /** A controlled computer's turn link that records what reaches it and ends each turn at once. */
  function turnLink() {
    const started: string[] = [];
    const stopped: string[] = [];
    const turns: RemoteTurnPort = {
      ...unavailableTurns('unused'),
      deviceName: () => 'Desk',
      deviceId: () => 'desk',
      supports: () => false,
      startTurn: (request) => {
        started.push(request.question ?? `resume:${request.resume}`);
        request.callbacks.onUpdate({ content: 'there', status: 'done' }, 1);
        queueMicrotask(() => request.callbacks.onDone({ ok: true }));
      },
      cancelTurn: (cid) => void stopped.push(cid),
    };
    return { turns, started, stopped };
  }
  const link: RemoteLink = {
    ready: () => true,
    wait: async () => undefined,
    supports: () => false,
    pushBudget: () => ({ rate: 1, burst: 1, maxFrameBytes: 1 }),
  };

  test('turns, regenerating and notes go to the computer active at each call, and come back here on leaving', async () => {
    const computer = activeComputerSwitch();
    const runTurn = vi.fn(async (request: TurnRequest): Promise<TurnOutcome> => {
      request.onUpdate?.(draft('here', 'done'));
      return { ok: true, route: 'local', draft: draft('here', 'done') };
    });
    const { store } = setup(runTurn, { computer });
    const desk = turnLink();
    computer.use(remoteComputer({ id: 'desk', name: 'Desk' }, link, { turns: desk.turns }));

    expect(await store.getState().send('s', { question: 'on the desk' }, { model: 'm' })).toBe(true);
    await vi.waitFor(() => expect(store.getState().busy.s).toBeUndefined());
    expect(desk.started).toEqual(['on the desk']);
    expect(runTurn).not.toHaveBeenCalled();
    expect(store.getState().bySession.s?.map((m) => m.content)).toEqual(['on the desk', 'there']);
    // The controlled computer takes questions as text only, and answers its own questions.
    expect(
      await store.getState().continueRun('s', { model: 'm' }, 'continue', { toolId: 't', questions: [], answers: {} }),
    ).toBe(false);
    // Notes and the queue need a queue there, which this one has not.
    expect(await store.getState().enqueue('s', 'later', { model: 'm' })).toBe(false);

    computer.use(LOCAL_COMPUTER);
    expect(await store.getState().send('s', { question: 'back here' }, { model: 'm' })).toBe(true);
    expect(runTurn).toHaveBeenCalledTimes(1);
    expect(desk.started).toEqual(['on the desk']);
    expect(store.getState().enqueue('s', 'later', { model: 'm' })).toBe(true);
  });

  test('stopping a turn of the controlled computer asks it to stop there', async () => {
    const computer = activeComputerSwitch();
    const desk = turnLink();
    desk.turns.startTurn = () => undefined;
    const { store } = setup(vi.fn(), { computer });
    computer.use(remoteComputer({ id: 'desk', name: 'Desk' }, link, { turns: desk.turns }));
    await store.getState().send('s', { question: 'long job' }, { model: 'm' });
    store.getState().stop('s');
    expect(desk.stopped).toEqual(['s']);
    expect(store.getState().stopping.s).toBe(true);
  });
});

describe('loading', () => {
  async function seeded(count: number, patch: (i: number) => Record<string, unknown> = () => ({})) {
    const repo = new MemoryConversationRepository();
    await repo.init();
    await repo.putConversation({
      id: 's',
      title: 't',
      favorite: false,
      status: 'active',
      lastRunStatus: 'done',
      localRuntime: true,
      schemaVersion: 1,
      tagIds: [],
      createdAt: 1,
      updatedAt: 1,
    });
    for (let i = 0; i < count; i += 1) {
      await repo.putMessage({
        id: `m${i}`,
        conversationId: 's',
        role: i % 2 ? 'assistant' : 'user',
        content: `text ${i}`,
        status: 'done',
        sequence: i,
        stopped: false,
        interrupted: false,
        createdAt: i,
        updatedAt: i,
        ...patch(i),
      });
    }
    const conversations = new LocalConversationStore({ chooseRepository: () => repo });
    const chat = createChatStore({
      rebindContext: (_sessionId, context) => context,
      computer: activeComputerSwitch(),
      conversations,
      pending: new PendingInputs(),
      runManager: new ConversationRunManager(),
      runTurn: vi.fn(),
      hasNativeHost: () => true,
    });
    return { store: chat.useChatStore, repo };
  }

  test('an interrupted answer whose agent still reads running shows as failed; an old answer gets its web search back', async () => {
    const search =
      '<web_search query="q" queries="a|b" method="agent">\nCurrent date: x\n\n[1] Title\nURL: https://a.example\nbody\n\n</web_search>';
    const { store } = await seeded(4, (i) =>
      i === 0
        ? { content: `q\n\n${search}` }
        : i === 1
          ? {}
          : i === 3
            ? { interrupted: true, process: { agentStatus: 'running', agentChannel: 'local' } }
            : {},
    );
    await store.getState().load('s');
    const messages = store.getState().bySession.s!;
    expect(messages[1]!.process).toMatchObject({
      searchStatus: 'done',
      extractStatus: 'done',
      query: 'q',
      queries: ['a', 'b'],
      extractMethod: 'agent',
      mode: 'agent',
      sources: [{ url: 'https://a.example', title: 'Title' }],
    });
    expect(messages[3]).toMatchObject({ interrupted: true, process: { agentStatus: 'failed' } });
    expect(store.getState().loaded.s).toBe(true);
  });

  test('tool calls stored in the old shape load unchanged; unknown keys stay and mistyped known ones go', async () => {
    const tools = [
      {
        step: 1,
        id: 'a',
        name: 'run_shell',
        args: { command: 'ls' },
        status: 'done',
        meta: { stdout: 'x', exitCode: 0, backgroundRunId: null, stdoutBytes: 1, future: { k: [1] } },
      },
      { step: 1, id: 'b', name: 'task', args: {}, status: 'done', meta: { subTranscript: 'text', subRun: [] } },
      { step: 2, id: 'c', name: 'todo_write', args: {}, status: 'done' },
    ];
    const mistyped = { step: 2, id: 'd', name: 'run_shell', args: {}, status: 'failed', meta: { exitCode: '1', x: 2 } };
    const { store } = await seeded(4, (i) =>
      i === 1
        ? { process: { agentStatus: 'done', agentTools: structuredClone(tools), custom: 1 } }
        : i === 3
          ? { process: { agentStatus: 'done', agentTools: [structuredClone(mistyped)] } }
          : {},
    );
    await store.getState().load('s');
    const messages = store.getState().bySession.s!;
    expect(messages[1]!.process).toEqual({ agentStatus: 'done', agentTools: tools, custom: 1 });
    expect(messages[3]!.process!.agentTools).toEqual([{ ...mistyped, meta: { x: 2 } }]);
  });

  test('a long conversation shows its newest page first; the rest of the window follows in one more read', async () => {
    const { store } = await seeded(530);
    const lengths: number[] = [0];
    const unsubscribe = store.subscribe((s) => {
      const n = s.bySession.s?.length ?? 0;
      if (n !== lengths[lengths.length - 1]) lengths.push(n);
    });
    await store.getState().load('s');
    // Loading answers with the first page; the rest follows after a frame.
    expect(lengths).toEqual([0, FIRST_PAGE]);
    await vi.waitFor(() => expect(lengths).toEqual([0, FIRST_PAGE, 400]));
    unsubscribe();
    expect(store.getState().bySession.s!.map((m) => m.sequence)).toEqual(
      Array.from({ length: 400 }, (_, i) => i + 130),
    );
    expect(store.getState().messageWindow.s).toMatchObject({ olderCount: 130, firstSequence: 130, prepends: 0 });
  });

  test('older pages are prepended and short histories backfill themselves every 250 ms', async () => {
    vi.useFakeTimers();
    try {
      const { store } = await seeded(530);
      await store.getState().load('s');
      await vi.waitFor(() => expect(store.getState().bySession.s).toHaveLength(400));
      expect(store.getState().messageWindow.s).toMatchObject({ olderCount: 130, firstSequence: 130 });
      await store.getState().loadOlder('s');
      expect(store.getState().bySession.s).toHaveLength(460);
      expect(store.getState().messageWindow.s).toMatchObject({ olderCount: 70, firstSequence: 70, prepends: 60 });
      expect(store.getState().bySession.s!.map((m) => m.sequence)).toEqual(
        Array.from({ length: 460 }, (_, i) => i + 70),
      );
      await vi.advanceTimersByTimeAsync(1000);
      // 460 loaded is past the 200 of a short history: no page follows on its own.
      expect(store.getState().bySession.s).toHaveLength(460);
    } finally {
      vi.useRealTimers();
    }
  });

  test('a tail load that does not join the loaded messages falls back to a full window', async () => {
    const { store } = await seeded(10);
    await store.getState().load('s', { tail: 2 });
    expect(store.getState().bySession.s!.map((m) => m.sequence)).toEqual(Array.from({ length: 10 }, (_, i) => i));
  });
});

describe('continue and restored questions', () => {
  test('a stopped turn continues from its checkpoint in the same assistant message', async () => {
    const { ScriptedModel, makeKit, makeWorkspace } = await import('../testing/harness');
    let stopNow = false;
    let store!: ReturnType<typeof setup>['store'];
    const model = new ScriptedModel((req, index) => {
      if (index === 0) return { toolCalls: [{ id: 'c1', name: 'todo_write', args: { todos: [] } }] };
      if (index === 1) return { text: 'never', before: () => void (stopNow && store.getState().stop('s')) };
      return { text: `Finished after ${req.messages.filter((m) => m.role === 'tool').length} tool result(s).` };
    });
    const kit = makeKit(model, makeWorkspace(['/tmp/qv-continue']));
    stopNow = true;
    ({ store } = setup(undefined, {
      pending: kit.runtime.interjections as PendingInputs,
      localAgent: { services: kit.services, runtime: kit.runtime },
    }));
    await store.getState().send('s', { question: 'do it' }, { model: 'm', localRuntime: true });
    const stopped = store.getState().bySession.s![1]!;
    expect(stopped).toMatchObject({ stopped: true, status: 'done' });
    await expect(store.getState().continueRun('s', { model: 'm' })).resolves.toBe(true);
    const messages = store.getState().bySession.s!;
    expect(messages).toHaveLength(2);
    expect(messages[1]!.key).toBe(stopped.key);
    expect(messages[1]!.stopped).toBeUndefined();
    expect(String(messages[1]!.content)).toContain('Finished after 1 tool result(s).');
    // The resumed request carried the checkpoint: the earlier call and its result.
    expect(model.requests[2]!.messages.some((m) => m.role === 'tool' && m.tool_call_id === 'c1')).toBe(true);
  });

  test('a question restored at start-up and skipped continues the turn with the skip text', async () => {
    const { ScriptedModel, makeKit, makeWorkspace } = await import('../testing/harness');
    const { QuestionQueue } = await import('../approvals/questions');
    const repo = new MemoryConversationRepository();
    await repo.init();
    await repo.putConversation({
      id: 's',
      title: 't',
      favorite: false,
      status: 'active',
      lastRunStatus: 'running',
      localRuntime: true,
      schemaVersion: 1,
      tagIds: [],
      createdAt: 1,
      updatedAt: 1,
    });
    const questions = [{ question: 'Pick one', options: ['A', 'B'] }];
    await repo.putMessage({
      id: 'u',
      conversationId: 's',
      role: 'user',
      content: 'help',
      status: 'done',
      sequence: 0,
      stopped: false,
      interrupted: false,
      createdAt: 1,
      updatedAt: 1,
    });
    await repo.putMessage({
      id: 'a',
      conversationId: 's',
      role: 'assistant',
      content: 'Asking.',
      status: 'streaming',
      sequence: 1,
      stopped: false,
      interrupted: false,
      createdAt: 1,
      updatedAt: 1,
      model: 'm',
      process: {
        agentChannel: 'local',
        agentStatus: 'running',
        agentTools: [{ step: 1, id: 'q1', name: 'ask_user_question', args: { questions }, status: 'running' }],
        resume: {
          v: 1,
          tail: [
            {
              role: 'assistant',
              content: 'Asking.',
              tool_calls: [{ id: 'q1', type: 'function', function: { name: 'ask_user_question', arguments: '{}' } }],
            },
          ],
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
    await repo.putRun({
      id: 'run-a',
      conversationId: 's',
      assistantMessageId: 'a',
      status: 'running',
      startedAt: 1,
      updatedAt: 1,
    });
    const conversations = new LocalConversationStore({ chooseRepository: () => repo });
    await conversations.init();
    const model = new ScriptedModel([{ text: 'I chose A myself.' }]);
    const kit = makeKit(model, makeWorkspace(['/tmp/qv-restore']));
    const queue = new QuestionQueue();
    const chat = createChatStore({
      rebindContext: (_sessionId, context) => context,
      computer: activeComputerSwitch(),
      conversations,
      pending: kit.runtime.interjections as PendingInputs,
      runManager: new ConversationRunManager(),
      questions: queue,
      localAgent: { services: kit.services, runtime: kit.runtime },
      hasNativeHost: () => true,
    });
    await expect(chat.restorePendingQuestions()).resolves.toBe(1);
    expect(queue.pending()).toEqual([expect.objectContaining({ sessionId: 's', toolId: 'q1' })]);
    queue.cancel();
    await vi.waitFor(async () => expect((await conversations.load('s'))?.runs[0]?.status).toBe('done'));
    const toolMessage = model.requests[0]!.messages.find((m) => m.role === 'tool' && m.tool_call_id === 'q1');
    expect(toolMessage?.content).toBe(
      'The user skipped the question and asked you to decide. Continue on your own judgment; do not re-ask.',
    );
    const tool = chat.useChatStore.getState().bySession.s![1]!.process!.agentTools![0]!;
    expect(tool).toMatchObject({ status: 'done', meta: { answered: false } });
  });
});

describe('application exit', () => {
  test('a run cancelled for app exit writes no final state, posts nothing and leaves the queue alone', async () => {
    const manager = new ConversationRunManager();
    const pending = new PendingInputs();
    const notifyTurnEnd = vi.fn();
    const telemetry = vi.fn();
    const { store, conversations, chat } = setup(
      (request: TurnRequest) =>
        new Promise<TurnOutcome>((resolve) => {
          request.onUpdate?.(draft('', 'pending'));
          request.onUpdate?.(draft('partial', 'streaming'));
          request.signal?.addEventListener('abort', () => {
            request.onUpdate?.(draft('partial, then cancelled', 'done'));
            resolve({ ok: true, route: 'local', draft: draft('partial, then cancelled', 'done') });
          });
        }),
      { runManager: manager, pending, notifyTurnEnd, telemetry },
    );
    const finishRun = vi.spyOn(conversations, 'finishRun');
    const sending = store.getState().send('s', { question: 'q' }, { model: 'm' });
    await vi.waitFor(() => expect(manager.isRunning('s')).toBe(true));
    pending.enqueue('s', 'queued', { ctx: { model: 'm' } });
    manager.shutdown();
    await sending;
    await chat.flushCheckpoints();
    expect(notifyTurnEnd).not.toHaveBeenCalled();
    expect(telemetry).not.toHaveBeenCalled();
    // Only the flush of the last checkpoint, still "running", with what streamed before the exit.
    expect(
      finishRun.mock.calls.map(([input]) => [input.runStatus, input.completedAt, input.assistantMessage.content]),
    ).toEqual([['running', undefined, 'partial']]);
    const bundle = await conversations.load('s');
    expect(bundle?.runs[0]).toMatchObject({ status: 'running' });
    expect(pending.snapshotPending('s').queued.map((q) => q.text)).toEqual(['queued']);
    expect(store.getState().busy.s).toBeUndefined();
  });
});
