import { describe, expect, it } from 'vitest';
import type { ConversationRow, StoredMessage } from '../../core/conversations/types';
import { PendingInputs } from '../loop/interjections';
import { textDraft } from '../../remote/executor/testing/executorFixture';
import type { ExecutorRunner } from '../../remote/executor/executorServer';
import { enterRemoteMode } from '../../remote/controller';
import { remoteTurnPort } from '../../remote/controller/turnPort';
import {
  startController,
  startExecutor,
  withRemoteRelay,
  type ExecutorSide,
} from '../../remote/controller/testing/controllerFixture';
import { until } from '../../remote/relay/testing/relayFixture';
import type { AssistantDraft } from '../turn';
import { createChatStore, type TurnEndNotification } from './chatStore';
import { ConversationRunManager } from './runManager';

let desk: ExecutorSide | undefined;
const remote = withRemoteRelay(() => {
  desk = undefined;
});

/** The controller's chat store in remote mode with the executor started by `options`. */
async function remoteChat(options: Parameters<typeof startExecutor>[1] = {}) {
  desk = await remote.executor(options);
  const controller = await startController(remote.fake.service);
  const side = desk;
  const off = side.control.subscribe(() => side.control.state().pending && void side.control.allowPending());
  await enterRemoteMode(side.deviceId);
  off();
  const ended: TurnEndNotification[] = [];
  const chat = createChatStore({
    conversations: controller.store,
    pending: new PendingInputs(),
    runManager: new ConversationRunManager(),
    runTurn: () => Promise.reject(new Error('no local turns while remote')),
    hasNativeHost: () => true,
    remote: () => remoteTurnPort(),
    notifyTurnEnd: (n) => void ended.push(n),
  });
  return { store: chat.useChatStore, ended };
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
    expect(ended).toEqual([expect.objectContaining({ kind: 'turn.done', title: 'Desk', target: { sessionId: 'c1' } })]);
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
