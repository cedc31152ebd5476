import { describe, expect, it } from 'vitest';
import type { ConversationRow, StoredMessage } from '../../core/conversations/types';
import { PendingInputs } from '../loop/interjections';
import { textDraft } from '../../remote/executor/testing/executorFixture';
import type { ExecutorRunner } from '../../remote/executor/executorServer';
import { controlledComputerSource } from '../../remote/controller/controlledComputer';
import type { RemoteModeController } from '../../remote/controller/remoteMode';
import {
  startController,
  startExecutor,
  withRemoteRelay,
  type ExecutorSide,
} from '../../remote/controller/testing/controllerFixture';
import { until } from '../../remote/relay/testing/relayFixture';
import type { AssistantDraft } from '../turn';
import { createChatStore, type TurnEndNotification } from './chatStore';
import { RemotePendingMirror } from './remotePendingMirror';
import { ConversationRunManager } from './runManager';
import { activeComputerSwitch, followControlledComputer } from '../../core/computer/activeComputer';

let desk: ExecutorSide | undefined;
const remote = withRemoteRelay(() => {
  desk = undefined;
});

/** The controller's chat store in remote mode with the executor started by `options`. */
async function remoteChat(options: Parameters<typeof startExecutor>[1] = {}) {
  desk = await remote.executor(options);
  const mirror = new RemotePendingMirror();
  const controller = await startController(remote.fake.service, { pendingMirror: mirror });
  const side = desk;
  const off = side.control.subscribe(() => side.control.state().pending && void side.control.allowPending());
  await controller.remote.enter(side.deviceId);
  off();
  const ended: TurnEndNotification[] = [];
  const pending = new PendingInputs();
  const telemetry: [string, Record<string, unknown>][] = [];
  const chat = createChatStore({
    rebindContext: (_sessionId, context) => context,
    conversations: controller.store,
    pending,
    pendingMirror: mirror,
    telemetry: (event, payload) => void telemetry.push([event, payload]),
    runManager: new ConversationRunManager(),
    runTurn: () => Promise.reject(new Error('no local turns while remote')),
    hasNativeHost: () => true,
    computer: followedComputer(controller.remote),
    notifyTurnEnd: (n) => void ended.push(n),
  });
  return { store: chat.useChatStore, ended, mirror, pending, telemetry, controller };
}

const assistantOf = (store: Awaited<ReturnType<typeof remoteChat>>['store'], id: string) =>
  store.getState().bySession[id]?.find((m) => m.role === 'assistant');

function row(id: string): ConversationRow {
  return {
    id,
    title: 'Remote',
    favorite: false,
    status: 'active',
    lastRunStatus: 'done',
    localRuntime: false,
    schemaVersion: 1,
    tagIds: [],
    createdAt: 1,
    updatedAt: 1,
  } as ConversationRow;
}

function stored(id: string, conversationId: string, role: 'user' | 'assistant', content: string, sequence: number) {
  return {
    id,
    conversationId,
    role,
    content,
    status: 'done',
    sequence,
    stopped: false,
    interrupted: false,
    createdAt: 2,
    updatedAt: 2,
  } satisfies StoredMessage;
}

describe('turns sent to the controlled computer', () => {
  it('stream into the local message and end with it; the turn runs there, not here', async () => {
    const { store, ended } = await remoteChat({ name: 'Desk' });
    expect(await store.getState().send('c1', { question: 'hi there' }, { model: 'm1', groupCode: 'g1' })).toBe(true);
    await until(() => desk!.turns.length === 1);
    expect(desk!.turns[0]!.request).toMatchObject({ cid: 'c1', question: 'hi there', model: 'm1' });
    expect(store.getState().busy.c1).toBe(true);
    // A second send while the first runs is refused here.
    expect(await store.getState().sendRemote('c1', { question: 'again' }, { model: 'm1' })).toBe(false);

    desk!.turns[0]!.request.onUpdate({ ...textDraft('Hello'), status: 'streaming' });
    await until(() => assistantOf(store, 'c1')?.content === 'Hello');
    expect(assistantOf(store, 'c1')!.status).toBe('streaming');
    desk!.turns[0]!.request.onUpdate({ ...textDraft('Hello, done'), status: 'done' } as AssistantDraft);
    await until(() => assistantOf(store, 'c1')?.content === 'Hello, done');
    desk!.turns[0]!.finish();
    await until(() => !store.getState().busy.c1);
    expect(assistantOf(store, 'c1')).toMatchObject({ status: 'done', content: 'Hello, done' });
    expect(ended).toEqual([
      expect.objectContaining({
        kind: 'turn.done',
        title: 'Desk',
        target: { sessionId: 'c1', deviceId: desk!.deviceId },
      }),
    ]);
  });

  it('a compaction that had nothing to compact there leaves no pair here and says why', async () => {
    const { store } = await remoteChat();
    const context = { model: 'm1', compactSession: { trigger: 'manual' as const } };
    expect(await store.getState().send('c3', { question: '/compact' }, context)).toBe(true);
    await until(() => desk!.turns.length === 1);
    expect(desk!.turns[0]!.request).toMatchObject({ cid: 'c3', question: '/compact', compactSession: true });
    const skipped = { ...textDraft(''), status: 'done' } as AssistantDraft;
    skipped.process = { ...skipped.process, compactCommand: true, compactSkipped: { reason: 'tooShort', tokens: 900 } };
    desk!.turns[0]!.request.onUpdate(skipped);
    await until(() => !!assistantOf(store, 'c3')?.process?.compactSkipped);
    desk!.turns[0]!.finish();
    await until(() => !store.getState().busy.c3);
    expect(store.getState().bySession.c3).toEqual([]);
    expect(store.getState().compactNotice).toMatchObject({ reason: 'tooShort', tokens: 900 });
  });

  it.each([
    { restart: 'keeping this device allowed', keepAllowed: true },
    { restart: 'asking to allow this device again', keepAllowed: false },
  ])('an executor restarting mid-turn ($restart) settles the turn here', async ({ keepAllowed }) => {
    const { store, controller } = await remoteChat();
    await store.getState().send('c9', { question: 'long job' }, { model: 'm1' });
    await until(() => desk!.turns.length === 1);
    desk!.turns[0]!.request.onUpdate({ ...textDraft('Half way'), status: 'streaming' });
    await until(() => assistantOf(store, 'c9')?.content === 'Half way');
    const client = controller.remote.currentClient()!;
    void desk!.shell.request({ command: 'rm -rf build', risk: 'escalated', sessionId: 'c9' });
    await until(() => client.shellPrompt.snapshot() !== null);

    const settings = desk!.settings;
    desk!.stop();
    await until(() => !client.isPeerOnline());
    // The dead executor's prompt can no longer be answered there.
    expect(client.shellPrompt.snapshot()).toBeNull();
    const again = await remote.executor(keepAllowed ? { settings } : {});
    const off = again.control.subscribe(() => again.control.state().pending && void again.control.allowPending());
    await until(() => !store.getState().busy.c9);
    off();
    // The new executor never ran the turn; what streamed here stays as the answer.
    expect(again.turns).toEqual([]);
    expect(assistantOf(store, 'c9')).toMatchObject({ status: 'done', content: 'Half way' });
    expect(client.linkState()).toBe('ready');
  });

  it('a tool opened while the turn runs there keeps its detail through later drafts; others stay slim', async () => {
    const { store } = await remoteChat();
    await store.getState().send('c8', { question: 'read the logs' }, { model: 'm1' });
    await until(() => desk!.turns.length === 1);
    // Ten long results: too large to send whole, the oldest go out without their results.
    const tools = Array.from({ length: 10 }, (_, i) => ({
      step: i,
      id: `t${i}`,
      name: 'read_file',
      args: { path: `log${i}.txt` },
      status: 'done',
      resultText: `${i}`.repeat(30_000),
    }));
    const draftWith = (content: string) =>
      ({ ...textDraft(content), process: { agentTools: tools } }) as unknown as AssistantDraft;
    const toolOf = (id: string) => assistantOf(store, 'c8')?.process?.agentTools?.find((t) => t.id === id);
    desk!.turns[0]!.request.onUpdate(draftWith('Reading'));
    await until(() => assistantOf(store, 'c8')?.content === 'Reading');
    expect(toolOf('t0')).toMatchObject({ omitted: ['resultText'] });
    expect(toolOf('t0')!.resultText).toBeUndefined();

    await store.getState().hydrateTool('c8', assistantOf(store, 'c8')!.key, 't0');
    expect(toolOf('t0')!.resultText).toBe('0'.repeat(30_000));
    expect(toolOf('t0')!.omitted).toBeUndefined();

    desk!.turns[0]!.request.onUpdate(draftWith('Reading more'));
    await until(() => assistantOf(store, 'c8')?.content === 'Reading more');
    expect(toolOf('t0')).toMatchObject({ status: 'done', resultText: '0'.repeat(30_000) });
    expect(toolOf('t1')).toMatchObject({ omitted: ['resultText'] });
    // A detail for another tool than the one asked for is not taken.
    await store.getState().hydrateTool('c8', assistantOf(store, 'c8')!.key, 'missing');
    expect(assistantOf(store, 'c8')!.process!.agentTools!.map((t) => t.id)).toEqual(tools.map((t) => t.id));
    desk!.turns[0]!.finish();
    await until(() => !store.getState().busy.c8);
  });

  it('a turn that ends while its last draft travels keeps the final content from the executor', async () => {
    const { store } = await remoteChat();
    await store.getState().send('c2', { question: 'write it' }, { model: 'm1' });
    await until(() => desk!.turns.length === 1);
    desk!.turns[0]!.request.onUpdate(textDraft('The ans'));
    await until(() => assistantOf(store, 'c2')?.content === 'The ans');
    // The executor stored the whole answer; its last draft never reaches this device.
    await desk!.repo.putConversation(row('c2'));
    await desk!.repo.putMessage(stored('u-1', 'c2', 'user', 'write it', 0));
    await desk!.repo.putMessage(stored('a-1', 'c2', 'assistant', 'The answer, complete.', 1));
    desk!.turns[0]!.finish();
    await until(() => !store.getState().busy.c2);
    expect(assistantOf(store, 'c2')).toMatchObject({ status: 'done', content: 'The answer, complete.' });
  });

  it.each([
    { code: 'TURN_FAILED', message: 'The model stopped answering', shown: 'The model stopped answering' },
    { code: undefined, message: undefined, shown: 'Remote turn failed' },
  ])('a failed turn ($code) shows the executor’s error in the answer', async ({ code, message, shown }) => {
    const runner: ExecutorRunner = {
      start: async () => ({ ok: false, ...(code ? { code, message } : {}) }),
      cancel: () => undefined,
      switchModel: async () => true,
      note: () => true,
    };
    const { store, ended } = await remoteChat({ server: { runner } });
    await store.getState().send('c3', { question: 'q' }, { model: 'm1' });
    await until(() => !store.getState().busy.c3);
    expect(assistantOf(store, 'c3')).toMatchObject({ status: 'error', error: { code: -1, message: shown } });
    expect(ended).toEqual([expect.objectContaining({ kind: 'turn.error', message: shown })]);
  });

  it('a send refused at the turn limit moves into the executor’s queue and leaves the conversation', async () => {
    const queued: unknown[] = [];
    const runner: ExecutorRunner = {
      start: async () => ({ ok: false, code: 'TURN_LIMIT', message: 'Too many turns are running' }),
      cancel: () => undefined,
      switchModel: async () => true,
      note: () => true,
    };
    const pending = {
      snapshot: () => ({ queue: queued }),
      subscribe: () => () => undefined,
      apply: (_cid: string, operation: unknown) => {
        queued.push(operation);
        return true;
      },
    };
    const { store, ended } = await remoteChat({ server: { runner, pending } });
    await store.getState().send('c4', { question: 'do this later' }, { model: 'm1', groupCode: 'g1' });
    await until(() => !store.getState().busy.c4);
    expect(queued).toEqual([
      expect.objectContaining({ op: 'enqueue', text: 'do this later', model: 'm1', groupCode: 'g1', visualKit: true }),
    ]);
    expect(store.getState().bySession.c4).toEqual([]);
    expect(ended).toEqual([]);
  });

  it('a patch from the executor changes a settled message only', async () => {
    const { store } = await remoteChat();
    await store.getState().send('c5', { question: 'q' }, { model: 'm1' });
    await until(() => desk!.turns.length === 1);
    const key = assistantOf(store, 'c5')!.key;
    store.getState().applyRemoteMessagePatch('c5', key, { content: 'patched while running' });
    expect(assistantOf(store, 'c5')!.content).toBe('');
    desk!.turns[0]!.request.onUpdate({ ...textDraft('final'), status: 'done' } as AssistantDraft);
    await until(() => assistantOf(store, 'c5')?.content === 'final');
    desk!.turns[0]!.finish();
    await until(() => !store.getState().busy.c5);
    store
      .getState()
      .applyRemoteMessagePatch(
        'c5',
        key,
        JSON.parse('{"content":"edited there","status":"bogus","__proto__":{"x":1}}'),
      );
    expect(assistantOf(store, 'c5')).toMatchObject({ content: 'edited there', status: 'done' });
    expect(({} as Record<string, unknown>).x).toBeUndefined();
  });
});

/** An executor inbox: snapshots are pushed only when the test says so. */
function executorInbox() {
  const state = new Map<string, { notes: unknown[]; queued: unknown[]; paused: boolean; editing: string[] }>();
  let listener: ((cid: string) => void) | undefined;
  const ops: unknown[] = [];
  return {
    state,
    ops,
    push: (cid: string) => listener?.(cid),
    server: {
      snapshot: (cid: string) => state.get(cid) ?? { notes: [], queued: [], paused: false, editing: [] },
      subscribe: (next: (cid: string) => void) => {
        listener = next;
        return () => undefined;
      },
      apply: (cid: string, operation: unknown) => {
        ops.push(operation);
        const op = operation as { op?: string; id?: string; text?: string };
        const current = state.get(cid) ?? { notes: [], queued: [], paused: false, editing: [] };
        if (op.op === 'enqueue') {
          state.set(cid, { ...current, queued: [...current.queued, { id: op.id, text: op.text, at: 3 }] });
          return true;
        }
        if (op.op === 'edit') {
          const edited = current.queued.map((q) =>
            (q as { id: string }).id === op.id ? { ...(q as object), text: `${op.text} (seen there)` } : q,
          );
          state.set(cid, { ...current, queued: edited });
          return true;
        }
        if (op.op !== 'remove') return false;
        state.set(cid, { ...current, queued: current.queued.filter((q) => (q as { id: string }).id !== op.id) });
        return true;
      },
    },
  };
}

describe('the executor’s notes and queue, continuing and stopping', () => {
  it('snapshots and pending-operation answers replace the mirror; leaving empties it', async () => {
    const inbox = executorInbox();
    const { store, mirror, controller } = await remoteChat({ server: { pending: inbox.server } });
    inbox.state.set('q1', {
      notes: [{ id: 'n1', text: 'also check the tests', at: 5 }],
      queued: [
        { id: 'a', text: 'first', at: 6 },
        { id: 'b', text: 'second', at: 7 },
      ],
      paused: true,
      editing: ['n1'],
    });
    inbox.push('q1');
    await until(() => mirror.snapshotPending('q1').queued.length === 2);
    expect(mirror.snapshotPending('q1')).toEqual({
      notes: [{ id: 'n1', text: 'also check the tests', at: 5 }],
      queued: [
        { id: 'a', text: 'first', at: 6 },
        { id: 'b', text: 'second', at: 7 },
      ],
      paused: true,
      editing: ['n1'],
    });

    // The answer carries the executor's inbox after the change; no push follows it.
    expect(await store.getState().pendingOp('q1', { op: 'remove', id: 'a' })).toBe(true);
    expect(inbox.ops).toEqual([{ op: 'remove', id: 'a' }]);
    expect(mirror.snapshotPending('q1').queued).toEqual([{ id: 'b', text: 'second', at: 7 }]);
    // A refused operation answers false and keeps what the mirror holds.
    expect(await store.getState().pendingOp('q1', { op: 'resume' })).toBe(false);
    expect(mirror.snapshotPending('q1').queued).toEqual([{ id: 'b', text: 'second', at: 7 }]);

    await controller.remote.leave();
    expect(mirror.snapshotPending('q1')).toEqual({ notes: [], queued: [], paused: false, editing: [] });
    expect(await store.getState().pendingOp('q1', { op: 'clear' })).toBe(false);
  });

  it('an executor without a queue is not sent pending operations', async () => {
    const inbox = executorInbox();
    const { store, pending } = await remoteChat({
      features: ['model-switch', 'index-journal'],
      server: { pending: inbox.server },
    });
    expect(await store.getState().pendingOp('q2', { op: 'clear' })).toBe(false);
    expect(await store.getState().enqueue('q2', 'later', { model: 'm1' })).toBe(false);
    expect(store.getState().editPending('q2', 'x', 'y')).toBe(false);
    expect(inbox.ops).toEqual([]);
    expect(pending.snapshotPending('q2').queued).toEqual([]);
  });

  it('queueing and editing go to the executor’s queue; an edit shows before its answer', async () => {
    const inbox = executorInbox();
    const { store, mirror, pending } = await remoteChat({ server: { pending: inbox.server } });
    expect(await store.getState().enqueue('q3', '  next step ', { model: 'm1', groupCode: 'g1' })).toBe(true);
    expect(inbox.ops).toEqual([
      expect.objectContaining({ op: 'enqueue', text: 'next step', model: 'm1', groupCode: 'g1', visualKit: true }),
    ]);
    const [item] = mirror.snapshotPending('q3').queued;
    expect(item).toMatchObject({ text: 'next step' });
    expect(pending.snapshotPending('q3').queued).toEqual([]);

    expect(store.getState().editPending('q3', item!.id, 'the step after')).toBe(true);
    expect(mirror.snapshotPending('q3').queued.map((q) => q.text)).toEqual(['the step after']);
    await until(() => mirror.snapshotPending('q3').queued[0]?.text === 'the step after (seen there)');
    expect(inbox.ops.at(-1)).toEqual({ op: 'edit', id: item!.id, text: 'the step after' });
  });

  it('continuing resumes the last answer on the executor, without a question', async () => {
    const { store } = await remoteChat();
    await desk!.repo.putConversation(row('r1'));
    await desk!.repo.putMessage(stored('u-1', 'r1', 'user', 'write the report', 0));
    await desk!.repo.putMessage(stored('a-1', 'r1', 'assistant', 'The report begins', 1));
    await store.getState().load('r1');
    expect(assistantOf(store, 'r1')?.content).toBe('The report begins');

    expect(await store.getState().continueRun('r1', { model: 'm1', groupCode: 'g1' }, 'continue')).toBe(true);
    await until(() => desk!.turns.length === 1);
    const request = desk!.turns[0]!.request;
    expect(request).toMatchObject({ cid: 'r1', resume: 'continue', model: 'm1', groupCode: 'g1' });
    expect(request.question).toBeUndefined();
    expect(store.getState()).toMatchObject({ busy: { r1: true }, localRuntime: { r1: true } });
    expect(assistantOf(store, 'r1')!.status).toBe('streaming');
    // A second continue while it runs is refused.
    expect(await store.getState().continueRun('r1', { model: 'm1' })).toBe(false);

    request.onUpdate({ ...textDraft('The report begins and ends.'), status: 'done' } as AssistantDraft);
    await until(() => assistantOf(store, 'r1')?.content === 'The report begins and ends.');
    desk!.turns[0]!.finish();
    await until(() => !store.getState().busy.r1);
    expect(store.getState().bySession.r1!.map((m) => [m.role, m.status])).toEqual([
      ['user', 'done'],
      ['assistant', 'done'],
    ]);
  });

  it('stopping asks the executor to stop and reports how long the stop took', async () => {
    const cancelled: string[] = [];
    const { runner, turns } = scriptedTurns((cid) => cancelled.push(cid));
    const { store, telemetry } = await remoteChat({ server: { runner } });
    await store.getState().send('s1', { question: 'long job' }, { model: 'm1' });
    await until(() => turns.length === 1);
    turns[0]!.request.onUpdate(textDraft('working'));
    await until(() => assistantOf(store, 's1')?.content === 'working');

    store.getState().stop('s1');
    expect(store.getState().stopping.s1).toBe(true);
    await until(() => cancelled.length === 1);
    expect(cancelled).toEqual(['s1']);
    turns[0]!.finish();
    await until(() => !store.getState().busy.s1);
    expect(store.getState().stopping.s1).toBeUndefined();
    expect(telemetry).toEqual([['remote.stop', { to_done_ms: expect.any(Number), persisted_early: true }]]);
  });

  it('notes the turn took in leave this device; those left over go when it ends', async () => {
    const { store, pending } = await remoteChat({ features: ['model-switch', 'index-journal'] });
    await store.getState().send('n1', { question: 'start' }, { model: 'm1' });
    await until(() => desk!.turns.length === 1);
    expect(await store.getState().interject('n1', 'use tabs')).toBe(true);
    expect(await store.getState().interject('n1', 'and spaces')).toBe(true);
    const [taken, left] = pending.notesOf('n1');
    const draft = textDraft('ok');
    draft.process.turnEvents = [{ kind: 'note', id: taken!.id, text: 'use tabs', at: 1, step: 1 }];
    desk!.turns[0]!.request.onUpdate(draft);
    await until(() => pending.notesOf('n1').length === 1);
    expect(pending.notesOf('n1').map((n) => n.id)).toEqual([left!.id]);
    desk!.turns[0]!.finish();
    await until(() => !store.getState().busy.n1);
    expect(pending.notesOf('n1')).toEqual([]);
  });

  it('a note reaches the running turn there; one it refuses leaves the tray again', async () => {
    const notes: [string, string, string | undefined][] = [];
    let accept = true;
    const { runner, turns } = scriptedTurns(() => undefined);
    runner.note = (cid, text, noteId) => {
      notes.push([cid, text, noteId]);
      return accept;
    };
    const inbox = executorInbox();
    const { store, mirror, pending } = await remoteChat({ server: { runner, pending: inbox.server } });
    expect(await store.getState().interject('m1', 'not running')).toBe(false);
    await store.getState().send('m1', { question: 'go' }, { model: 'm1' });
    await until(() => turns.length === 1);
    const asked = store.getState().interject('m1', '  keep it short  ');
    // Shown at once, before the executor answers.
    expect(mirror.snapshotPending('m1').notes.map((n) => n.text)).toEqual(['keep it short']);
    expect(await asked).toBe(true);
    const id = mirror.snapshotPending('m1').notes[0]!.id;
    expect(notes).toEqual([['m1', 'keep it short', id]]);
    expect(pending.notesOf('m1')).toEqual([]);

    accept = false;
    expect(await store.getState().interject('m1', 'too late')).toBe(false);
    expect(mirror.snapshotPending('m1').notes.map((n) => n.text)).toEqual(['keep it short']);
    turns[0]!.finish();
    await until(() => !store.getState().busy.m1);
  });

  it('a model picked while the turn runs there reaches that turn; with no turn running nothing is sent', async () => {
    const switches: [string, { model: string; groupCode?: string }][] = [];
    let accept = true;
    const { runner, turns } = scriptedTurns(() => undefined);
    runner.switchModel = async (cid, binding) => {
      switches.push([cid, binding]);
      return accept;
    };
    const { store } = await remoteChat({ server: { runner } });
    expect(await store.getState().switchRunningModel('m1', { model: 'other', groupCode: 'g2' })).toBe(false);
    await store.getState().send('m1', { question: 'go' }, { model: 'm1' });
    await until(() => turns.length === 1);
    expect(await store.getState().switchRunningModel('m1', { model: 'other', groupCode: 'g2' })).toBe(true);
    accept = false;
    expect(await store.getState().switchRunningModel('m1', { model: 'third' })).toBe(false);
    expect(switches).toEqual([
      ['m1', { model: 'other', groupCode: 'g2' }],
      ['m1', { model: 'third' }],
    ]);
    turns[0]!.finish();
    await until(() => !store.getState().busy.m1);
  });

  it('regenerating there asks the question again as text; a question with images is refused', async () => {
    const { runner, turns } = scriptedTurns(() => undefined);
    const { store } = await remoteChat({ server: { runner } });
    await store.getState().send('m1', { question: 'again please' }, { model: 'm1' });
    await until(() => turns.length === 1);
    turns[0]!.finish();
    await until(() => !store.getState().busy.m1);
    expect(await store.getState().regenerate('m1', { model: 'm1' })).toBe('started');
    await until(() => turns.length === 2);
    expect(turns[1]!.request).toMatchObject({ question: 'again please' });
    turns[1]!.finish();
    await until(() => !store.getState().busy.m1);
    const [user] = store.getState().bySession.m1!;
    store.setState({
      bySession: {
        m1: [
          { ...user!, content: [{ type: 'image_url', image_url: { url: 'data:image/png;base64,AA==' } }] },
          store.getState().bySession.m1![1]!,
        ],
      },
    });
    expect(await store.getState().regenerate('m1', { model: 'm1' })).toBe('remote-images');
    expect(turns).toHaveLength(2);
  });

  it('the first draft of a turn sent here brings the executor’s new conversation into the list', async () => {
    // This executor's list changes are never pushed: only a refresh from here can see them.
    const { store, controller } = await remoteChat({
      server: {
        index: {
          snapshot: () => desk!.store.snapshot() as never,
          tagsSnapshot: () => desk!.store.tagsSnapshot() as never,
          subscribe: () => () => undefined,
          refresh: () => undefined,
        },
      },
    });
    await store.getState().send('fresh', { question: 'new topic' }, { model: 'm1' });
    await until(() => desk!.turns.length === 1);
    await desk!.repo.putConversation({ ...row('fresh'), title: 'New topic' });
    await desk!.store.refreshIndex();
    expect(controller.store.snapshot().some((r) => r.id === 'fresh')).toBe(false);
    desk!.turns[0]!.request.onUpdate(textDraft('On it'));
    await until(() => controller.store.snapshot().some((r) => r.id === 'fresh' && r.title === 'New topic'));
    desk!.turns[0]!.finish();
    await until(() => !store.getState().busy.fresh);
  });
});

/** A runner whose turns end when the test says, and which records cancels. */
function scriptedTurns(onCancel: (cid: string) => void) {
  const turns: { request: Parameters<ExecutorRunner['start']>[0]; finish(): void }[] = [];
  const runner: ExecutorRunner = {
    start: (request) => new Promise((resolve) => turns.push({ request, finish: () => resolve({ ok: true }) })),
    cancel: (cid) => onCancel(cid),
    switchModel: async () => true,
    note: () => true,
  };
  return { runner, turns };
}

/** The active computer as the root keeps it: this one, or the one remote mode controls. */
function followedComputer(remoteMode: RemoteModeController) {
  const computer = activeComputerSwitch();
  followControlledComputer(computer, controlledComputerSource(remoteMode));
  return computer;
}
