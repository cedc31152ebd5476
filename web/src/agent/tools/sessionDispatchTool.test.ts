import { message, row } from '../../core/conversations/testing/fixtures';
import type { ConversationBundle, ConversationRow, StoredMessage } from '../../core/conversations/types';
import { makeKit, makeWorkspace, ScriptedModel, toolContextOf } from '../testing/harness';
import type { DispatchSeam } from './context';
import { DispatchRegistry } from './dispatchRegistry';
import { sessionDispatchTool } from './sessionDispatchTool';

/** A page with conversations whose turns the test finishes by hand. */
function setup() {
  const rows = new Map<string, ConversationRow>();
  const replies = new Map<string, StoredMessage[]>();
  const busy = new Set<string>();
  const finishers = new Map<string, (outcome: { error?: string }) => void>();
  const listeners = new Set<() => void>();
  const noteListeners = new Set<() => void>();
  const interjected: [string, string][] = [];
  let notes = false;
  let clock = 1_000_000;
  const changed = () => {
    for (const l of [...listeners]) l();
  };
  const registry = new DispatchRegistry();
  const seam: DispatchSeam = {
    channel: () => ({
      isBusy: (id) => busy.has(id),
      interject: (id, text) => {
        interjected.push([id, text]);
        return true;
      },
      stop: (id) => finish(id, {}),
      subscribe: (listener) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
    }),
    start: async (id, input) => {
      if (!rows.has(id)) rows.set(id, row(id, clock, { title: input.title ?? input.question.slice(0, 40) }));
      busy.add(id);
      changed();
      return { done: new Promise((resolve) => finishers.set(id, resolve)) };
    },
    bindWorkspace: async () => undefined,
    remoteMode: () => false,
    hasPendingNotes: () => notes,
    subscribeNotes: (listener) => {
      noteListeners.add(listener);
      return () => noteListeners.delete(listener);
    },
    waitingOn: () => undefined,
    progressOf: () => undefined,
    registry,
  };
  function finish(id: string, outcome: { error?: string }, reply = `reply of ${id}`) {
    replies.set(id, [message(id, 1, 'go', { role: 'user' }), message(id, 2, reply, { role: 'assistant' })]);
    busy.delete(id);
    clock += 5000;
    finishers.get(id)?.(outcome);
    changed();
  }
  const workspace = makeWorkspace(['/ws']);
  const kit = makeKit(new ScriptedModel([]), workspace, {
    dispatch: seam,
    workspaces: {
      loadWorkspaces: async () => ({
        schemaVersion: 2,
        currentId: 'ws-1',
        workspaces: [{ id: 'ws-1', name: 'work', roots: [{ path: '/ws', addedAt: 0 }], createdAt: 0, sortIndex: 0 }],
        defaults: {
          approvalMode: 'ask',
          sandbox: { mode: 'workspace', readScope: 'all', extraWritable: [], extraDeny: [] },
        },
      }),
    } as never,
    conversations: {
      loadRow: async (id: string) => rows.get(id) ?? null,
      load: async (id: string) =>
        rows.has(id)
          ? ({
              conversation: rows.get(id)!,
              messages: replies.get(id) ?? [],
              runs: [],
              toolEvents: [],
              artifacts: [],
            } as ConversationBundle)
          : null,
    } as never,
    now: () => clock,
  });
  const run = (args: Record<string, unknown>, sessionId = 'parent') =>
    sessionDispatchTool(args, toolContextOf(kit, sessionId, { model: 'gpt-x' }));
  const create = async (prompt: string) => {
    const result = await run({ action: 'create', prompt });
    return (result.meta?.sessionRefs as { id: string }[])[0]!.id;
  };
  return {
    run,
    create,
    finish,
    rows,
    busy,
    interjected,
    setNotes(on: boolean) {
      notes = on;
      for (const l of [...noteListeners]) l();
    },
  };
}

afterEach(() => vi.useRealTimers());

test('a dispatched conversation cannot create, send or stop, but may wait and check', async () => {
  const page = setup();
  const child = await page.create('Survey the repo');
  for (const args of [
    { action: 'create', prompt: 'deeper' },
    { action: 'send', session_id: 'x', prompt: 'hi' },
    { action: 'stop', session_id: 'x' },
  ]) {
    expect(await page.run(args, child)).toMatchObject({ ok: false, error: 'nested' });
  }
  expect((await page.run({ action: 'status' }, child)).ok).toBe(true);
});

test('the 21st create while 20 children run is refused and names until any', async () => {
  const page = setup();
  for (let i = 0; i < 20; i += 1) await page.create(`job ${i}`);
  const refused = await page.run({ action: 'create', prompt: 'one more' });
  expect(refused).toEqual({
    ok: false,
    error: 'limit',
    content:
      '20 conversations you started are still running, which is the limit (20). Wait for one to finish (wait with until="any"), then start the next.',
  });
});

test('wait for any returns on the first finisher, and the next wait does not repeat its reply', async () => {
  const page = setup();
  const [a, b, c] = [await page.create('A'), await page.create('B'), await page.create('C')];
  const waiting = page.run({ action: 'wait', until: 'any' });
  await new Promise((r) => setTimeout(r, 0));
  page.finish(b, {}, 'B is done: 42');
  const first = await waiting;
  expect(first.content).toMatch(/^1 of 3 finished \(waited 5s\); 2 still running — call wait again for the rest\./);
  expect(first.content).toContain(`[done] "B" (id=${b}) — took 5s\n<final_reply>\nB is done: 42\n</final_reply>`);
  expect(first.content).toContain('The 2 conversations marked [running] have not delivered a result yet');
  page.finish(a, {});
  page.finish(c, {});
  const second = await page.run({ action: 'status', session_ids: [a, b, c] });
  expect(second.content).toContain(`[done] "B" (id=${b}) — result already reported earlier`);
  expect(second.content).not.toContain('B is done: 42');
  expect(second.content).toContain('reply of ' + a);
});

test('a wait with timeout_seconds 60 on a slow child returns after 60 s as a time-out', async () => {
  vi.useFakeTimers();
  const page = setup();
  const slow = await page.create('slow');
  const waiting = page.run({ action: 'wait', session_id: slow, timeout_seconds: 60 });
  await vi.advanceTimersByTimeAsync(59_000);
  let settled = false;
  void waiting.then(() => (settled = true));
  await vi.advanceTimersByTimeAsync(0);
  expect(settled).toBe(false);
  await vi.advanceTimersByTimeAsync(1_000);
  const result = await waiting;
  expect(result.meta).toMatchObject({ timedOut: true, total: 1, finished: 0 });
  expect(result.content).toContain('A timeout is not a failure — call wait again to keep waiting');
});

test('a new user message ends the wait', async () => {
  const page = setup();
  const child = await page.create('long job');
  const waiting = page.run({ action: 'wait', session_id: child });
  page.setNotes(true);
  const result = await waiting;
  expect(result.content).toMatch(/^Stopped waiting after 0s: the user sent a new message\. Read it and respond/);
  expect(page.busy.has(child)).toBe(true);
});

test('send to a busy conversation is queued into its running turn', async () => {
  const page = setup();
  const child = await page.create('working');
  const result = await page.run({ action: 'send', session_id: child, prompt: 'also check the tests' });
  expect(result).toMatchObject({ ok: true, meta: { action: 'send', sessionRefs: [{ id: child, status: 'running' }] } });
  expect(result.content).toContain(
    'Your message was queued and will be delivered at its next step, inside that same turn',
  );
  expect(page.interjected).toEqual([[child, 'also check the tests']]);
});

test.each([
  [{ action: 'go' }, 'action must be one of: create, send, wait, status, stop'],
  [
    { action: 'wait', session_id: 'current' },
    '"current" is the conversation you are in; session_dispatch works on other conversations. Use ids returned by create or status, or found with session_manage search.',
  ],
  [{ action: 'wait', until: 'some' }, 'until must be "all" (default) or "any"'],
  [
    { action: 'create', prompt: 'x', session_id: 'a' },
    'create makes a new conversation and takes no session_id. To continue an existing conversation, use send.',
  ],
  [
    { action: 'send', prompt: 'x', session_ids: ['a', 'b'] },
    'send takes one session_id per call; call it once for each conversation',
  ],
])('%j is refused', async (args, content) => {
  expect(await setup().run(args)).toEqual({ ok: false, content, error: 'invalid_args' });
});
