import { createChatStoreRunner } from './executorRunner';

// A controller's turn runs through this computer's chat store; what the controller is told when
// it does not complete depends on whether the store refused it or ran it.

interface Message {
  key: string;
  status: string;
}

function runnerOver(store: {
  continueRun?: (messages: Message[]) => { ok: boolean; messages?: Message[] };
  send?: (context: Record<string, unknown>) => boolean;
}) {
  const sent: Record<string, unknown>[] = [];
  let bySession: Record<string, Message[]> = { c1: [{ key: 'a1', status: 'error' }] };
  const state = {
    get bySession() {
      return bySession;
    },
    busy: {},
    load: async () => undefined,
    continueRun: async () => {
      const result = store.continueRun!(bySession.c1!);
      if (result.messages) bySession = { c1: result.messages };
      return result.ok;
    },
    send: async (_cid: string, _input: unknown, context: Record<string, unknown>) => {
      sent.push(context);
      return store.send!(context);
    },
  };
  const runner = createChatStoreRunner({
    chat: {
      useChatStore: { getState: () => state },
      registerDraftMirror: () => () => undefined,
    } as never,
    buildContext: (request) => ({ model: request.model }) as never,
    addNote: () => undefined,
    writesSettled: async () => undefined,
  });
  return { runner, sent };
}

const request = (over: Record<string, unknown>) =>
  ({ cid: 'c1', clientTurnId: 't1', model: 'm1', onUpdate: () => undefined, ...over }) as never;

test.each([
  ['refused (no checkpoint, or busy)', () => ({ ok: false }), 'RESUME_UNAVAILABLE'],
  [
    'ran and failed',
    (m: Message[]) => ({ ok: false, messages: [{ ...m[0]!, status: 'error' }] }),
    'TURN_NOT_COMPLETED',
  ],
  ['ran to its end', (m: Message[]) => ({ ok: true, messages: [{ ...m[0]!, status: 'done' }] }), undefined],
] as const)('a resume the store %s answers %s', async (_, continueRun, code) => {
  const { runner } = runnerOver({ continueRun });
  const result = await runner.start(request({ resume: 'wrapUp' }));
  expect(result.ok).toBe(code === undefined);
  expect(result.code).toBe(code);
});

test('a turn sent as a compaction compacts the history here instead of asking the model', async () => {
  const { runner, sent } = runnerOver({ send: () => true });
  await runner.start(request({ question: '/compact', compactSession: true }));
  await runner.start(request({ question: 'what next?' }));
  expect(sent).toEqual([
    { model: 'm1', unattended: true, compactSession: { trigger: 'manual' } },
    { model: 'm1', unattended: true },
  ]);
});
