/**
 * The chat store against the real local database: the test host (build/qv-cmd-host) serves the
 * SQL plugin, the local agent runs with a scripted model and in-memory tool services.
 */
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { LocalConversationStore } from '../../core/conversations/localConversationStore';
import { SqliteConversationRepository } from '../../core/conversations/sqliteRepository';
import type { ConversationBundle } from '../../core/conversations/types';
import { QuitHandshake } from '../../core/shell/quit';
import { QuestionQueue } from '../approvals/questions';
import type { PendingInputs } from '../loop/interjections';
import { ScriptedModel, makeKit, makeWorkspace, type ScriptedReply } from '../testing/harness';
import type { TurnSettings } from '../turn';
import { createChatStore, type ChatStore } from './chatStore';
import { ConversationRunManager, installRunShutdown } from './runManager';
import { deliverEvent, installInternals } from '../../core/shell/testing/internals';
import { activeComputerSwitch } from '../../core/computer/activeComputer';

if (!cmdHostAvailable) console.warn(`chat store integration tests skipped: ${cmdHostSkipReason}`);

const CONTEXT: TurnSettings = { model: 'gpt-fake', groupCode: 'g', localRuntime: true };
const QUESTIONS = [{ question: 'Which database?', options: ['SQLite', 'Postgres'] }];

describe.skipIf(!cmdHostAvailable)('chat store with SQLite', () => {
  let host: CmdHost;
  let commands: string[];
  let questions: QuestionQueue;
  let manager: ConversationRunManager;

  beforeEach(() => {
    host = new CmdHost();
    commands = [];
    installInternals('cmd-host', 'main', (command, body) => {
      commands.push(command);
      // The test host has no window to close; the acknowledgement is only recorded.
      if (command === 'plugin:app|quit_ack') return Promise.resolve(null);
      return host.call(command, body);
    });
    questions = new QuestionQueue();
    manager = new ConversationRunManager();
  });
  afterEach(async () => {
    await host.close();
  });

  /** One page start: a conversation store over the database and a chat store over it. */
  async function start(
    replies: ScriptedReply[] | ((request: never, index: number) => ScriptedReply),
    options: { rewindFiles?: (id: string, keys: string[]) => Promise<unknown> } = {},
  ) {
    const conversations = new LocalConversationStore({ chooseRepository: () => new SqliteConversationRepository() });
    await conversations.init();
    const model = new ScriptedModel(replies as ScriptedReply[]);
    const kit = makeKit(model, makeWorkspace([mkdtempSync(join(tmpdir(), 'qv-chat-ws-'))]));
    kit.services.approvals.questions = questions;
    const chat: ChatStore = createChatStore({
      rebindContext: (_sessionId, context) => context,
      computer: activeComputerSwitch(),
      conversations,
      pending: kit.runtime.interjections as PendingInputs,
      runManager: manager,
      localAgent: { services: kit.services, runtime: kit.runtime },
      questions,
      hasNativeHost: () => true,
      ...(options.rewindFiles ? { rewindFiles: options.rewindFiles } : {}),
    });
    return { conversations, chat, store: chat.useChatStore, model, kit };
  }

  async function stored(id: string): Promise<ConversationBundle> {
    const repo = new SqliteConversationRepository();
    await repo.init();
    const bundle = await repo.getConversation(id);
    if (!bundle) throw new Error(`conversation ${id} is not stored`);
    return bundle;
  }

  test('a send streams the draft, and stores the conversation, both messages, the run, its tool events and the transcript', async () => {
    const { chat, store, conversations } = await start([
      {
        toolCalls: [
          { id: 'c1', name: 'todo_write', args: { todos: [{ id: '1', content: 'look', status: 'in_progress' }] } },
        ],
      },
      { text: 'The answer is 42.' },
    ]);
    const drafts: string[] = [];
    chat.observeDrafts((_id, draft, info) => drafts.push(`${draft.status}:${info.settled}`));
    await expect(store.getState().send('s1', { question: 'What is the answer?' }, CONTEXT)).resolves.toBe(true);

    const messages = store.getState().bySession.s1!;
    expect(messages.map((m) => [m.role, m.status, m.sequence])).toEqual([
      ['user', 'done', 0],
      ['assistant', 'done', 1],
    ]);
    expect(messages[1]!.content).toContain('The answer is 42.');
    expect(drafts[0]).toBe('pending:false');
    expect(drafts[drafts.length - 1]).toBe('done:false');

    const bundle = await stored('s1');
    expect(bundle.conversation).toMatchObject({
      title: 'What is the answer?',
      lastRunStatus: 'done',
      localRuntime: true,
      model: 'gpt-fake',
      modelBinding: { model: 'gpt-fake', groupCode: 'g' },
    });
    expect(bundle.messages.map((m) => [m.id, m.sequence, m.status])).toEqual([
      [messages[0]!.key, 0, 'done'],
      [messages[1]!.key, 1, 'done'],
    ]);
    expect(bundle.messages[1]!.content).toContain('The answer is 42.');
    expect(bundle.runs).toHaveLength(1);
    expect(bundle.runs[0]).toMatchObject({ id: `run-${messages[1]!.key}`, status: 'done', route: 'local' });
    expect(bundle.runs[0]!.completedAt).toBeGreaterThan(0);
    expect(bundle.toolEvents.map((e) => [e.name, e.status])).toEqual([['todo_write', 'done']]);
    const transcripts = await conversations.getTranscripts('s1', [messages[1]!.key]);
    expect((transcripts.get(messages[1]!.key) as { role: string }[]).map((m) => m.role)).toEqual([
      'user',
      'assistant',
      'tool',
      'assistant',
    ]);
  });

  test('stop ends the run as stopped, keeps the partial answer and runs the after-stop callback once busy fell', async () => {
    const order: string[] = [];
    const { store } = await start([
      { toolCalls: [{ id: 'c1', name: 'todo_write', args: { todos: [] } }] },
      {
        text: 'never sent',
        before: () => {
          store.getState().stop('s2');
          order.push(
            `runAfterStop:${store.getState().runAfterStop('s2', () => order.push(`callback busy=${String(!!store.getState().busy.s2)}`))}`,
          );
        },
      },
    ]);
    await expect(store.getState().send('s2', { question: 'long task' }, CONTEXT)).resolves.toBe(true);
    expect(order).toEqual(['runAfterStop:true', 'callback busy=false']);
    const assistant = store.getState().bySession.s2![1]!;
    expect(assistant).toMatchObject({ status: 'done', stopped: true });
    expect(store.getState().stopping.s2).toBeUndefined();
    const bundle = await stored('s2');
    expect(bundle.runs[0]).toMatchObject({ status: 'stopped' });
    expect(bundle.messages[1]).toMatchObject({ stopped: true, status: 'done' });
    expect(bundle.conversation.lastRunStatus).toBe('stopped');
  });

  test('app exit writes no final record, flushes the pending checkpoint before acknowledging, and the next start repairs the run and re-asks the question', async () => {
    const first = await start([
      {
        text: 'Let me ask first.',
        toolCalls: [{ id: 'ask1', name: 'ask_user_question', args: { questions: QUESTIONS } }],
      },
    ]);
    const quit = new QuitHandshake();
    installRunShutdown({ quit, manager, desktop: true, flush: () => first.chat.flushCheckpoints() });
    await quit.install(() => undefined);
    const sending = first.store.getState().send('s3', { question: 'Set up storage' }, CONTEXT);
    await vi.waitFor(() => expect(questions.pending()).toHaveLength(1), { timeout: 10_000 });
    const beforeQuit = commands.length;

    deliverEvent('app-will-quit', null);
    await vi.waitFor(() => expect(commands).toContain('plugin:app|quit_ack'), { timeout: 10_000 });
    await sending;

    // The checkpoint reached the database between the quit and its acknowledgement.
    const quitWrites = commands.slice(beforeQuit, commands.indexOf('plugin:app|quit_ack'));
    expect(quitWrites.some((c) => c.startsWith('plugin:sql|') || c === 'sql_batch')).toBe(true);
    const afterQuit = await stored('s3');
    expect(afterQuit.runs[0]).toMatchObject({ status: 'running' });
    expect(afterQuit.runs[0]!.completedAt).toBeUndefined();
    expect(afterQuit.conversation.lastRunStatus).toBe('running');
    expect(afterQuit.messages[1]!.content).toContain('Let me ask first.');
    expect(afterQuit.toolEvents.map((e) => [e.name, e.status])).toEqual([['ask_user_question', 'running']]);

    // Next start: the run is marked interrupted and the question comes back.
    questions = new QuestionQueue();
    const second = await start([{ text: 'SQLite it is.' }]);
    expect(second.conversations.recoveredAtStartup()).toEqual(['s3']);
    const repaired = await stored('s3');
    expect(repaired.runs[0]!.status).toBe('interrupted');
    expect(repaired.messages[1]).toMatchObject({ interrupted: true, status: 'done' });
    await expect(second.chat.restorePendingQuestions()).resolves.toBe(1);
    expect(questions.pending()).toEqual([expect.objectContaining({ sessionId: 's3', toolId: 'ask1' })]);

    questions.answer({ 'Which database?': 'SQLite' });
    await vi.waitFor(async () => expect((await stored('s3')).runs[0]!.status).toBe('done'), { timeout: 10_000 });
    const sent = second.model.requests[0]!.messages;
    expect(sent.find((m) => m.role === 'tool' && m.tool_call_id === 'ask1')?.content).toBe('Which database?\n→ SQLite');
    const finished = await stored('s3');
    expect(finished.messages).toHaveLength(2);
    expect(finished.messages[1]!.content).toContain('SQLite it is.');
    expect(finished.conversation.lastRunStatus).toBe('done');
  });

  test('regenerate replaces exactly the last pair and stores the new pair with the same sequences', async () => {
    const { store } = await start([{ text: 'First answer.' }, { text: 'Second answer.' }, { text: 'Third answer.' }]);
    await store.getState().send('s4', { question: 'one' }, CONTEXT);
    await store.getState().send('s4', { question: 'two' }, CONTEXT);
    const before = store.getState().bySession.s4!.map((m) => m.key);
    await expect(store.getState().regenerate('s4', CONTEXT)).resolves.toBe('started');
    const after = store.getState().bySession.s4!;
    expect(after.slice(0, 2).map((m) => m.key)).toEqual(before.slice(0, 2));
    expect(after.slice(2).map((m) => m.key)).not.toContain(before[2]);
    expect(after.map((m) => [m.sequence, typeof m.content === 'string' ? m.content.trim() : m.content])).toEqual([
      [0, 'one'],
      [1, 'First answer.'],
      [2, 'two'],
      [3, 'Third answer.'],
    ]);
    const bundle = await stored('s4');
    expect(bundle.messages.map((m) => [m.id, m.sequence])).toEqual(after.map((m) => [m.key, m.sequence]));
    // The replaced answer's run went with it.
    expect(bundle.runs.map((r) => r.status)).toEqual(['done', 'done']);
  });

  test('rewind removes the user message and everything after it, rewinds their files, and refills the composer', async () => {
    const rewound: string[][] = [];
    const { store } = await start([{ text: 'A1' }, { text: 'A2' }], {
      rewindFiles: async (_id, keys) => {
        rewound.push(keys);
        return { restored: ['a.txt'], deleted: [], failed: [], planned: 1 };
      },
    });
    await store.getState().send('s5', { question: 'first' }, CONTEXT);
    await store.getState().send('s5', { question: 'second', images: ['data:image/png;base64,AA=='] }, CONTEXT);
    const [, , user2, assistant2] = store.getState().bySession.s5!;
    const result = await store.getState().rewindTo('s5', user2!.key);
    expect(result).toMatchObject({ question: 'second', images: ['data:image/png;base64,AA=='], removed: 2 });
    expect(store.getState().bySession.s5!).toHaveLength(2);
    // The files' answer comes back through settled, for the rewind's summary line.
    await expect(result.settled).resolves.toEqual({ restored: ['a.txt'], deleted: [], failed: [], planned: 1 });
    expect(rewound).toEqual([[assistant2!.key]]);
    expect((await stored('s5')).messages.map((m) => m.sequence)).toEqual([0, 1]);
  });

  test('a failed rewind puts the messages back and rethrows through settled', async () => {
    const { store } = await start([{ text: 'A1' }], {
      rewindFiles: async () => Promise.reject(new Error('baseline gone')),
    });
    await store.getState().send('s6', { question: 'first' }, CONTEXT);
    const keys = store.getState().bySession.s6!.map((m) => m.key);
    const result = await store.getState().rewindTo('s6', keys[0]!);
    expect(store.getState().bySession.s6).toEqual([]);
    await expect(result.settled).rejects.toThrow('baseline gone');
    expect(store.getState().bySession.s6!.map((m) => m.key)).toEqual(keys);
    expect((await stored('s6')).messages).toHaveLength(2);
  });

  test('messages queued during a turn are sent in order once it ends', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const { store } = await start([{ text: 'A0', before: () => gate }, { text: 'A1' }, { text: 'A2' }]);
    const sending = store.getState().send('s7', { question: 'q0' }, CONTEXT);
    await vi.waitFor(() => expect(store.getState().busy.s7).toBe(true));
    expect(store.getState().enqueue('s7', 'first queued', CONTEXT)).toBe(true);
    expect(store.getState().enqueue('s7', 'second queued', CONTEXT)).toBe(true);
    expect(store.getState().bySession.s7).toHaveLength(2);
    release();
    await sending;
    await vi.waitFor(
      async () => {
        const bundle = await stored('s7');
        expect(bundle.messages.map((m) => (typeof m.content === 'string' ? m.content.trim() : ''))).toEqual([
          'q0',
          'A0',
          'first queued',
          'A1',
          'second queued',
          'A2',
        ]);
        expect(bundle.runs.every((r) => r.status === 'done')).toBe(true);
      },
      { timeout: 10_000 },
    );
  });
});
