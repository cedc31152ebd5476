import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ChunkStore, chunkRpcResult, fetchChunkedResult, hostChunkRpc, isChunkedRef, TransferProgress } from './chunks';
import { RelayError } from './errors';
import type { RelayFrame } from './frames';
import { frameBudget, markSealing, PLAIN_FRAME_BUDGET, SEALED_FRAME_BUDGET } from './limits';
import {
  scaledTimers,
  signedInDevice,
  startRelay,
  statusReached,
  until,
  type FakeRelay,
  type FakeService,
} from './testing/relayFixture';
import type { RelaySocket } from './socket';

let fake: Awaited<ReturnType<typeof startRelay>>;
let relay: FakeRelay;
let service: FakeService;
const sockets: RelaySocket[] = [];

function track(socket: RelaySocket): RelaySocket {
  sockets.push(socket);
  return socket;
}

beforeEach(async () => {
  fake = await startRelay();
  relay = fake.relay;
  service = fake.service;
});

afterEach(async () => {
  for (const socket of sockets.splice(0)) socket.stop();
  markSealing('executor', false);
  markSealing('controller', false);
  await fake.close();
});

/** An executor and a controller of the same account, attached to each other on `node`. */
async function pairOn(node: string) {
  relay.state.nodes = [node];
  const executor = await signedInDevice(service, 'executor', 'desk-1');
  const controller = await signedInDevice(service, 'controller', 'phone-1', { targetDeviceId: 'desk-1' });
  const exec = track(executor.socket());
  const ctrl = track(controller.socket());
  exec.start();
  await statusReached(exec, 'ready');
  ctrl.start();
  await statusReached(ctrl, 'ready');
  const online = new Promise<RelayFrame>((resolve) => exec.on('peer.online', resolve));
  const attached = await ctrl.request({ v: 1, type: 'attach', payload: { deviceId: 'desk-1' } });
  const peerOnline = await online;
  return { executor, controller, exec, ctrl, attached, peerOnline };
}

describe('relay socket against the fake relay', () => {
  it('waits about 1, 2 and 4 s between failures, and "auth.ok" resets the delay', async () => {
    const device = await signedInDevice(service, 'executor', 'desk-1');
    const timers = scaledTimers(100);
    const jitter = [0, 0.999, 0.5];
    // Only the reconnect timer asks for other delays than these two.
    const socket = track(
      device.socket({
        timers,
        random: () => jitter.shift() ?? 0.25,
        connectTimeoutMs: 7000,
        pingIntervalMs: 3_600_000,
      }),
    );
    relay.refuse('*');
    const reconnectDelays = () => timers.delays.filter((ms) => ms !== 7000 && ms !== 3_600_000);
    socket.start();
    await until(() => reconnectDelays().length >= 3);
    expect(reconnectDelays().slice(0, 3)).toEqual([500, 2 * 1.499 * 1000, 4000]);
    relay.refuse('*', false);
    await statusReached(socket, 'ready', 10_000);
    const before = reconnectDelays().length;
    relay.drop('*');
    await until(() => reconnectDelays().length > before);
    // Back to the first step: 1000 × (0.5 + 0.25).
    expect(reconnectDelays()[before]).toBe(750);
    await statusReached(socket, 'ready');
  });

  it('reconnects when a ping goes unanswered', async () => {
    const device = await signedInDevice(service, 'executor', 'desk-1');
    // Generous real-time margins: a loaded machine must not miss a pong or an auth.ok by chance.
    const timers = scaledTimers(10);
    const socket = track(
      device.socket({
        timers,
        pingIntervalMs: 3000,
        pongTimeoutMs: 10_000,
        connectTimeoutMs: 100_000,
        random: () => 0,
      }),
    );
    socket.start();
    await statusReached(socket, 'ready');
    const seen: string[] = [];
    socket.onStatus((status) => seen.push(status));
    relay.stall('*');
    await statusReached(socket, 'closed');
    expect(socket.lastCloseReason()).toBe('No answer to ping');
    relay.stall('*', false);
    await statusReached(socket, 'ready');
    expect(seen.slice(0, 2)).toEqual(['closed', 'connecting']);
    expect(seen.at(-1)).toBe('ready');
  });

  it('takes limit overrides from "auth.ok" and keeps defaults for invalid ones', async () => {
    relay.state.limits = { framesPerSec: 0, maxFrameBytes: 4096 };
    const device = await signedInDevice(service, 'executor', 'desk-1');
    const socket = track(device.socket());
    socket.start();
    await statusReached(socket, 'ready');
    expect(socket.limits()).toMatchObject({ framesPerSec: 64, maxFrameBytes: 4096, bytesPerSec: 1_048_576 });
  });

  it('marks a node failed after two failures and moves on to the next', async () => {
    relay.state.nodes = ['broken', 'origin'];
    relay.refuse('broken');
    const device = await signedInDevice(service, 'executor', 'desk-1');
    const socket = track(device.socket({ timers: scaledTimers(200), random: () => 0, connectTimeoutMs: 2_000_000 }));
    device.route.trackExecutor(socket, undefined, () => device.deviceId);
    const tried: string[] = [];
    socket.onStatus((status) => {
      if (status === 'connecting') tried.push('?');
    });
    socket.start();
    await statusReached(socket, 'ready', 10_000);
    expect(device.route.currentNode()).toBe('origin');
    expect(relay.connections()).toMatchObject([{ node: 'origin', role: 'executor', authed: true }]);
    expect(tried.length).toBe(3);
    expect(device.credentials.lastKnownLocation('desk-1')).toBe('origin');
  });

  it('renews a ticket that expires in 4 minutes before using it', async () => {
    relay.state.ticketTtlSeconds = 240;
    const device = await signedInDevice(service, 'executor', 'desk-1');
    const first = await device.credentials.ensure('executor');
    const second = await device.credentials.ensure('executor');
    expect(second.ticket).not.toBe(first.ticket);
    expect(service.requestsTo('/user/relay/ticket')).toHaveLength(2);
    relay.state.ticketTtlSeconds = 3600;
    const third = await device.credentials.ensure('executor');
    expect(await device.credentials.ensure('executor')).toBe(third);
    expect(service.requestsTo('/user/relay/ticket')).toHaveLength(3);
  });

  it.each([
    ['an HTTP 429', 'rate-limited'],
    ['code -10', 'busy'],
  ] as const)('blocks ticket requests for 10 minutes after %s', async (_label, answer) => {
    let now = 1_000_000;
    const device = await signedInDevice(service, 'executor', 'desk-1', { now: () => now });
    relay.state.ticketAnswer = answer;
    const message = 'Relay ticket endpoint is rate limited; retrying automatically in about 10 min';
    await expect(device.credentials.ensure('executor')).rejects.toMatchObject({ code: 'TICKET_RATE_LIMITED', message });
    relay.state.ticketAnswer = 'ok';
    now += 9 * 60_000 + 1000;
    await expect(device.credentials.ensure('executor')).rejects.toMatchObject({
      code: 'TICKET_RATE_LIMITED',
      message: 'Relay ticket endpoint is rate limited; retrying automatically in about 1 min',
      params: { minutes: 1 },
    });
    expect(service.requestsTo('/user/relay/ticket')).toHaveLength(1);
    now += 60_000;
    await expect(device.credentials.ensure('executor')).resolves.toMatchObject({ nodes: expect.any(Array) });
  });

  it('signs in again once when the service lost the session', async () => {
    const device = await signedInDevice(service, 'controller', 'phone-1');
    service.dropSessions();
    await expect(device.credentials.ensure('controller')).resolves.toMatchObject({ ticket: expect.any(String) });
    expect(service.requestsTo('/user/relay/ticket')).toHaveLength(2);
    expect(service.requestsTo('/user/login')).toHaveLength(2);
  });

  it('discards a ticket fetched across an account change', async () => {
    const device = await signedInDevice(service, 'executor', 'desk-1');
    const pending = device.credentials.ensure('executor');
    device.credentials.reset();
    await expect(pending).rejects.toMatchObject({ code: 'ACCOUNT_CHANGED' });
    expect(device.credentials.nodes()).toEqual([]);
  });

  it.each(['not-enabled', 'not-found'] as const)(
    'uses the fallback endpoint with the device token and no sealing when the relay answers %s',
    async (answer) => {
      relay.state.ticketAnswer = answer;
      const { executor, exec, ctrl } = await pairOn('origin');
      expect(executor.credentials.isEnabled()).toBe(false);
      expect(relay.connections().every((c) => c.fallback && c.authed)).toBe(true);
      expect(frameBudget()).toBe(PLAIN_FRAME_BUDGET);
      const received = new Promise<RelayFrame>((resolve) => exec.on('turn.start', resolve));
      expect(ctrl.send({ v: 1, type: 'turn.start', cid: 'c1', payload: { question: 'plain here' } })).toBe(true);
      expect((await received).payload).toEqual({ question: 'plain here' });
      expect(relay.traffic.find((f) => f.type === 'turn.start')?.text).toContain('plain here');
    },
  );
});

describe('pairing and sealing through the fake relay', () => {
  it('seals conversation frames on a sealing node and opens them on the other side', async () => {
    const { exec, ctrl, attached, peerOnline } = await pairOn('sealed-1');
    expect(peerOnline.payload).toEqual({});
    expect(attached.payload).toMatchObject({ device: { deviceId: 'desk-1', name: 'Desk desk-1' } });
    expect(frameBudget()).toBe(SEALED_FRAME_BUDGET);
    exec.on('rpc.request', (frame) => {
      exec.send({
        v: 1,
        type: 'rpc.response',
        id: frame.id,
        cid: frame.cid,
        payload: { ok: true, result: { echo: frame.payload } },
      });
    });
    const answer = await ctrl.request({
      v: 1,
      type: 'rpc.request',
      cid: 'c7',
      payload: { scope: 'host', method: 'secret.words', args: { text: 'top secret words' } },
    });
    expect(answer.payload).toEqual({
      ok: true,
      result: { echo: { scope: 'host', method: 'secret.words', args: { text: 'top secret words' } } },
    });
    const onWire = relay.traffic.filter((f) => f.type.startsWith('rpc.'));
    expect(onWire).toHaveLength(2);
    for (const frame of onWire) {
      expect(frame.text).not.toContain('secret');
      expect(JSON.parse(frame.text).payload).toMatchObject({ e: 1, k: expect.any(String), d: expect.any(String) });
    }
  });

  it('drops plaintext conversation frames on a sealing node, naming only type and reason', async () => {
    const warnings: string[] = [];
    relay.state.nodes = ['sealed-1'];
    const executor = await signedInDevice(service, 'executor', 'desk-1');
    const exec = track(executor.socket({ warn: (line) => warnings.push(line) }));
    exec.start();
    await statusReached(exec, 'ready');
    const delivered: RelayFrame[] = [];
    exec.on('turn.start', (frame) => delivered.push(frame));
    exec.on('peer.online', (frame) => delivered.push(frame));
    relay.inject((c) => c.role === 'executor', { type: 'turn.start', cid: 'c1', payload: { question: 'leaked text' } });
    relay.inject((c) => c.role === 'executor', { type: 'peer.online', payload: {} });
    await until(() => delivered.length === 1);
    expect(delivered.map((f) => f.type)).toEqual(['peer.online']);
    expect(warnings).toEqual([
      '[relay] dropped undecryptable turn.start frame: Received a plaintext bridged frame on an encrypted node; dropped',
    ]);
  });

  it('fails a request answered by an error frame with replyTo, and reports ATTACH_REPLACED', async () => {
    const { controller } = await pairOn('origin');
    const lonely = track((await signedInDevice(service, 'controller', 'tablet-1')).socket());
    lonely.start();
    await statusReached(lonely, 'ready');
    const error = await lonely
      .request({ v: 1, type: 'turn.note', cid: 'c1', payload: { noteId: 'n1', text: 'hi' } })
      .catch((e: unknown) => e);
    expect(error).toBeInstanceOf(RelayError);
    expect(error).toMatchObject({ code: 'NOT_ATTACHED' });

    const firstCtrl = sockets[1]!;
    const replaced = new Promise<RelayFrame>((resolve) => firstCtrl.on('error', resolve));
    await lonely.request({ v: 1, type: 'attach', payload: { deviceId: 'desk-1' } });
    expect((await replaced).payload).toMatchObject({ code: 'ATTACH_REPLACED' });
    expect(controller.deviceId).toBe('phone-1');
  });

  it('tells the controller when the executor goes and comes back, with presence', async () => {
    const { executor, exec, ctrl } = await pairOn('origin');
    const events: string[] = [];
    ctrl.on('peer.offline', () => events.push('peer.offline'));
    ctrl.on('peer.online', () => events.push('peer.online'));
    ctrl.on('device.presence', (frame) => {
      const payload = frame.payload as { deviceId: string; online: boolean };
      events.push(`presence ${payload.deviceId} ${payload.online}`);
    });
    exec.stop();
    await until(() => events.length === 2);
    const again = track(executor.socket());
    again.start();
    await until(() => events.length === 4);
    expect(events).toEqual(['presence desk-1 false', 'peer.offline', 'presence desk-1 true', 'peer.online']);
  });

  it('adds the controller device id to "peer.online" only when switched on', async () => {
    relay.state.peerOnlineDeviceId = true;
    const { peerOnline } = await pairOn('origin');
    expect(peerOnline.payload).toEqual({ deviceId: 'phone-1' });
  });
});

describe('chunked results through a sealing node', () => {
  it('carries a 5 MB result as chunks that the controller fetches whole', { timeout: 60_000 }, async () => {
    relay.state.limits = { bytesPerSec: 64 * 1_048_576, burstBytes: 256 * 1_048_576 };
    const { exec, ctrl } = await pairOn('sealed-1');
    const store = new ChunkStore();
    const lines = Array.from({ length: 60_000 }, (_, i) => `${i}: ${'log line content '.repeat(5)}`);
    exec.on('rpc.request', (frame) => {
      const request = frame.payload as {
        scope: string;
        method: string;
        args: Record<string, unknown>;
        chunkOk?: boolean;
      };
      let outcome: { ok: boolean; result?: unknown; error?: { code: string; message: string } };
      if (request.scope === 'host' && request.method === 'chunk.get') {
        const text = store.get(String(request.args.token), Number(request.args.index));
        outcome =
          text === undefined
            ? { ok: false, error: { code: 'CHUNK_EXPIRED', message: 'expired' } }
            : { ok: true, result: text };
      } else if (request.scope === 'host' && request.method === 'chunk.drop') {
        store.drop(String(request.args.token));
        outcome = { ok: true, result: null };
      } else {
        outcome = { ok: true, result: { lines } };
      }
      const result = outcome.ok ? chunkRpcResult(request, outcome, store) : undefined;
      exec.send({
        v: 1,
        type: 'rpc.response',
        id: frame.id,
        cid: frame.cid,
        payload: outcome.ok ? { ok: true, result } : outcome,
      });
    });
    const answer = await ctrl.request({
      v: 1,
      type: 'rpc.request',
      payload: { scope: 'repo', method: 'load', args: {}, chunkOk: true },
    });
    const ref = (answer.payload as { result: unknown }).result;
    expect(isChunkedRef(ref)).toBe(true);
    if (!isChunkedRef(ref)) return;
    expect(ref.__chunked.totalChars).toBeGreaterThan(5_000_000);
    const progress = new TransferProgress();
    const peaks: number[] = [];
    progress.subscribe((entries) => peaks.push(entries[0]?.chunk ?? -1));
    const whole = await fetchChunkedResult({
      ref,
      scope: 'repo',
      method: 'load',
      rpc: hostChunkRpc(ctrl),
      limits: ctrl.limits(),
      progress,
    });
    expect(whole).toEqual({ lines });
    expect(peaks.at(-2)).toBe(Math.ceil(ref.__chunked.totalChars / 196_608));
    await until(() => store.stats().count === 0);
    const gone = await hostChunkRpc(ctrl)('chunk.get', { token: ref.__chunked.token, index: 0 }, 5000).catch(
      (e: unknown) => e,
    );
    expect(gone).toMatchObject({ code: 'CHUNK_EXPIRED' });
  });
});
