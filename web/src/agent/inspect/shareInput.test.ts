import { message, row, run, toolEvent } from '../../core/conversations/testing/fixtures';
import { createLocalConversations, type LocalConversations } from '../../core/conversations/localConversations';
import { MemoryConversationRepository } from '../../core/conversations/memoryRepository';
import { toSessionMessage, type SessionMessage } from '../run/chatState';
import { conversationShareInput, conversationShareSource, type ShareSources } from './shareInput';

let repo: MemoryConversationRepository;
let store: LocalConversations;

const bigResult = 'x'.repeat(5000);

// Ten messages; #3 holds a tool call whose result is too large to travel whole.
beforeEach(async () => {
  repo = new MemoryConversationRepository();
  store = createLocalConversations({ chooseRepository: () => repo, now: () => 9_000 });
  await store.init();
  await repo.putConversation(row('c', 2000, { title: 'Trip plan', model: 'model-a' }));
  const r = run('c', 'c-m3', 'r1', 1500);
  for (let sequence = 0; sequence < 10; sequence += 1) {
    const process =
      sequence === 3
        ? {
            agentTools: [
              { step: 1, id: 't1', name: 'read_file', args: { path: 'a' }, status: 'done', resultText: bigResult },
            ],
          }
        : undefined;
    await repo.putMessage(message('c', sequence, `text ${sequence}`, process ? { process } : {}));
  }
  await repo.putRun(r);
  await repo.putToolEvents([toolEvent(r, 0)]);
});

function sources(chat: ReturnType<ShareSources['chat']>): ShareSources & { loads: unknown[][] } {
  const loads: unknown[][] = [];
  return {
    loads,
    chat: () => chat,
    conversations: {
      load: (id, options) => {
        loads.push([id, options]);
        return store.load(id, options);
      },
      loadRow: (id) => store.loadRow(id),
    },
  };
}

async function tail(from: number): Promise<SessionMessage[]> {
  const bundle = await store.load('c', { tailMessages: 10 - from });
  return bundle!.messages.map(toSessionMessage);
}

test('a conversation that is not open is loaded whole, with its tool events', async () => {
  const input = await conversationShareInput('c', sources(undefined));
  expect(input?.title).toBe('Trip plan');
  expect(input?.model).toBe('model-a');
  expect(input?.messages.map((m) => m.id)).toEqual([...Array(10).keys()].map((i) => `c-m${i}`));
  expect(input?.messages[3]?.process?.agentTools?.[0]?.resultText).toBe(bigResult);
  expect(input?.toolEvents.map((e) => e.id)).toEqual(['r1:tool:0']);
});

test('a partly loaded conversation gets its older messages, with slim tools, before the loaded ones', async () => {
  const loaded = await tail(6);
  const given = sources({ messages: loaded, window: { olderCount: 6, firstSequence: 6 } });
  const input = await conversationShareInput('c', given);
  expect(given.loads).toEqual([['c', { tailMessages: 6, beforeSequence: 6 }]]);
  expect(input?.messages.map((m) => [m.id, m.sequence])).toEqual([...Array(10).keys()].map((i) => [`c-m${i}`, i]));
  const tool = input?.messages[3]?.process?.agentTools?.[0];
  expect(tool?.resultText).toBeUndefined();
  expect(tool?.omitted).toEqual(['resultText']);
  expect(input?.messages[9]).toMatchObject({ id: 'c-m9', content: 'text 9', role: 'assistant' });
  expect(input?.toolEvents).toEqual([]);
});

test.each([
  ['everything is loaded', async () => ({ messages: await tail(0), window: { olderCount: 0, firstSequence: 0 } }), 10],
  ['nothing is loaded', async () => ({ messages: [], window: { olderCount: 10 } }), 0],
])('when %s only the conversation row is read', async (_, chat, count) => {
  const given = sources(await chat());
  const input = await conversationShareInput('c', given);
  expect(given.loads).toEqual([]);
  expect(input?.title).toBe('Trip plan');
  expect(input?.messages).toHaveLength(count);
  expect(input?.toolEvents).toEqual([]);
});

test('an unknown conversation has no share input', async () => {
  expect(await conversationShareInput('missing', sources(undefined))).toBeUndefined();
  expect(await conversationShareInput('missing', sources({ messages: [] }))).toBeUndefined();
});

test('the share source leaves out attached web results and thinking, and masks keys', async () => {
  const key = 'ghp_abcdefghijklmnopqrstuvwxyz012345';
  await repo.putConversation(row('s', 3000, { title: 'Search', model: 'model-a' }));
  const search = `<web_search query="tokens">[1] A page\nURL: https://example.com\nsnippet with ${key}</web_search>`;
  await repo.putMessage(message('s', 0, `${search}\nWhy is ${key} refused?`, { role: 'user' }));
  await repo.putMessage(message('s', 1, `<think>it is ${key}</think>It expired.`, { role: 'assistant' }));
  const input = await conversationShareInput('s', sources(undefined));
  const source = conversationShareSource(input!);
  expect(source.draft.payload.messages).toEqual([
    { role: 'user', text: 'Why is [redacted] refused?' },
    { role: 'assistant', text: 'It expired.' },
  ]);
  expect(JSON.stringify(source)).not.toMatch(/example\.com|abcdefghij/);
});
