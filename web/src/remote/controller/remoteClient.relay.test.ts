import { describe, expect, it } from 'vitest';
import { transferProgress } from '../relay/chunks';
import type { RelayFrame } from '../relay/frames';
import { until } from '../relay/testing/relayFixture';
import { textDraft } from '../executor/testing/executorFixture';
import type { TurnResult } from './remoteClient';
import { mappedTimers, startController, startExecutor, withRemoteRelay } from './testing/controllerFixture';

/** While on, the client's waits of 15 to 60 seconds (turn holds, relocation probes) take 150 ms. */
let fast = false;
const remote = withRemoteRelay(() => {
  fast = false;
});

async function controlled(options: Parameters<typeof startExecutor>[1] = {}) {
  const desk = await remote.executor(options);
  const timers = mappedTimers((ms) => (fast && ms >= 15_000 && ms <= 60_000 ? 150 : ms));
  const controller = await startController(remote.fake.service, { timers });
  const off = desk.control.subscribe(() => desk.control.state().pending && void desk.control.allowPending());
  await controller.remote.enter(desk.deviceId);
  off();
  return { desk, controller, client: controller.remote.currentClient()!, timers };
}

function turnRecorder() {
  const updates: { content: unknown; rev: number }[] = [];
  const done: TurnResult[] = [];
  return {
    updates,
    done,
    callbacks: {
      onUpdate: (draft: unknown, rev: number) =>
        void updates.push({ content: (draft as { content?: unknown }).content, rev }),
      onDone: (result: TurnResult) => void done.push(result),
    },
  };
}

describe('turns', () => {
  it('a started turn streams its draft here and ends with the executor', async () => {
    const { desk, client } = await controlled();
    const turn = turnRecorder();
    client.startTurn({ cid: 'c1', clientTurnId: 't1', question: 'hi', model: 'm', callbacks: turn.callbacks });
    await until(() => desk.turns.length === 1);
    expect(desk.turns[0]!.request).toMatchObject({ cid: 'c1', clientTurnId: 't1', question: 'hi', model: 'm' });
    desk.turns[0]!.request.onUpdate(textDraft('Hel'));
    await until(() => turn.updates.some((u) => u.content === 'Hel'));
    desk.turns[0]!.request.onUpdate(textDraft('Hello there'));
    await until(() => turn.updates.some((u) => u.content === 'Hello there'));
    desk.turns[0]!.finish();
    await until(() => turn.done.length === 1);
    expect(turn.done).toEqual([{ ok: true }]);
    expect(client.isWatching('c1')).toBe(false);
    expect(turn.updates.map((u) => u.rev)).toEqual([...turn.updates.map((u) => u.rev)].sort((a, b) => a - b));
  });

  it('a delta that skips revisions asks for a snapshot, which restores the draft', async () => {
    const { desk, client } = await controlled();
    const resyncs: RelayFrame[] = [];
    desk.socket.on('draft.resync', (frame) => void resyncs.push(frame));
    const turn = turnRecorder();
    client.startTurn({ cid: 'c1', clientTurnId: 't1', question: 'hi', model: 'm', callbacks: turn.callbacks });
    await until(() => desk.turns.length === 1);
    desk.turns[0]!.request.onUpdate(textDraft('first part'));
    await until(() => turn.updates.length > 0);
    const rev = turn.updates.at(-1)!.rev;
    // Revision rev+2 arrives while rev+1 was lost on the way.
    desk.socket.send({
      v: 1,
      type: 'draft.delta',
      cid: 'c1',
      payload: { rev: rev + 2, ops: [{ k: 'set', ptr: '/content', value: 'forged' }] },
    });
    await until(() => resyncs.length === 1);
    expect(resyncs[0]!.payload).toMatchObject({ haveRev: rev, deltaOk: true });
    await until(() => turn.updates.length > 1);
    expect(turn.updates.map((u) => u.content)).not.toContain('forged');
    expect(turn.updates.at(-1)).toMatchObject({ content: 'first part' });
    expect(turn.updates.at(-1)!.rev).toBeGreaterThan(rev);
    desk.turns[0]!.finish();
  });

  it('a turn whose executor is away fails after 15 s with PEER_OFFLINE', async () => {
    const { desk, client, timers, controller } = await controlled();
    desk.stop();
    await until(() => controller.remote.snapshot().linkState === 'peer-offline');
    fast = true;
    const turn = turnRecorder();
    client.startTurn({ cid: 'c1', clientTurnId: 't1', question: 'hi', model: 'm', callbacks: turn.callbacks });
    await until(() => turn.done.length === 1);
    expect(turn.done[0]).toMatchObject({ ok: false, code: 'PEER_OFFLINE' });
    expect(timers.delays).toContain(15_000);
    expect(controller.remote.snapshot().peerOnline).toBe(false);
  });
});

describe('the link', () => {
  it('finds an executor that moved to another node and follows it', async () => {
    // Tickets list both nodes; each side connects to the first.
    remote.fake.relay.state.nodes = ['origin', 'sealed-1'];
    const { desk, controller } = await controlled();
    expect(controller.currentNode()).toBe('origin');
    fast = true;
    desk.stop();
    await until(() => controller.remote.snapshot().linkState !== 'ready');
    // The same computer comes back on a sealing node, with its control settings.
    remote.fake.relay.state.nodes = ['sealed-1', 'origin'];
    await remote.executor({ settings: desk.settings });
    await until(() => controller.remote.snapshot().linkState === 'ready', 10_000);
    expect(controller.currentNode()).toBe('sealed-1');
    expect(controller.remote.snapshot().mode).toMatchObject({ kind: 'remote', deviceId: 'desk-1' });
    const answer = await controller.remote.currentClient()!.rpc('host', 'info', {});
    expect(answer).toMatchObject({ deviceId: 'desk-1' });
  });

  it("the executor's pairing challenge sent again by the node does not restart this end's session", async () => {
    remote.fake.relay.state.nodes = ['sealed-1'];
    const { client } = await controlled();
    expect(await client.rpc('host', 'info', {})).toMatchObject({ deviceId: 'desk-1' });
    const challenges = remote.fake.relay.traffic.filter((t) => t.role === 'executor' && t.type === 'event.pairing');
    expect(challenges).toHaveLength(1);
    let arrived = 0;
    client.socket.on('event.pairing', () => void (arrived += 1));
    remote.fake.relay.inject((c) => c.role === 'controller', JSON.parse(challenges[0]!.text) as RelayFrame);
    await until(() => arrived === 1);
    // Restarted, its counters would begin again below what the executor already opened.
    expect(await client.rpc('host', 'info', {}, 3000)).toMatchObject({ deviceId: 'desk-1' });
  });

  it.each([
    { idempotent: true, outcome: 'answered' },
    { idempotent: false, outcome: 'DISCONNECTED' },
  ])('a call cut by a reconnect, idempotent $idempotent: $outcome', async ({ idempotent, outcome }) => {
    const { desk, client } = await controlled();
    let calls = 0;
    let releaseFirst!: () => void;
    desk.hostMethods.register('slow.read', async () => {
      calls += 1;
      if (calls === 1) await new Promise<void>((resolve) => (releaseFirst = resolve));
      return { calls };
    });
    const call = client.rpc('host', 'slow.read', {}, undefined, { idempotent }).then(
      (value) => value,
      (error: { code?: string }) => error.code,
    );
    await until(() => calls === 1);
    client.socket.reconnect();
    const result = await call;
    releaseFirst();
    if (outcome === 'answered') {
      expect(result).toEqual({ calls: 2 });
    } else {
      expect(result).toBe(outcome);
      expect(calls).toBe(1);
    }
  });

  it('reads a 5 MB result in chunks and reports progress', async () => {
    // A roomier relay budget than the default megabyte a second keeps the test short.
    remote.fake.relay.state.limits = { bytesPerSec: 64 * 1024 * 1024, burstBytes: 64 * 1024 * 1024 };
    const { desk, client } = await controlled();
    const big = 'x'.repeat(5 * 1024 * 1024);
    desk.hostMethods.register('big.read', () => big);
    const seen: { chunk: number; chunks: number; received: number; total: number }[] = [];
    const off = transferProgress.subscribe((entries) => {
      for (const entry of entries) seen.push({ ...entry });
    });
    const result = await client.rpc('host', 'big.read', {}, undefined, { idempotent: true });
    off();
    expect(result).toBe(big);
    expect(seen.length).toBeGreaterThan(2);
    const chunks = seen[0]!.chunks;
    expect(chunks).toBeGreaterThan(1);
    expect(seen.at(-1)).toMatchObject({ chunk: chunks, chunks, total: JSON.stringify(big).length });
    expect(transferProgress.entries()).toEqual([]);
  });
});
