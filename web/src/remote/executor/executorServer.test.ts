import { PAIRING_TYPE } from '../relay/cipher';
import { helloProof, keyDigest } from '../relay/pairing';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { RelayFrame } from '../relay/frames';
import { ConnectionLog } from './connectionLog';
import { ControlState, sha256Hex } from './controlState';
import { ExecutorConfig } from './executorConfig';
import { ExecutorServer, type ExecutorServerOptions } from './executorServer';
import { desktopExecutorUpdater, unsupportedExecutorUpdater, type ExecutorUpdater } from './executorUpdater';
import { HostMethodRegistry } from './hostMethods';
import type { IndexRow } from './indexJournal';
import { memoryControlSettings, memoryStorage, scriptedRunner } from './testing/executorFixture';

/** A socket in memory: the test delivers the controller's frames and reads the executor's. */
function memorySocket() {
  const handlers = new Map<string, ((frame: RelayFrame) => void)[]>();
  const sent: RelayFrame[] = [];
  return {
    sent,
    deliver(frame: Omit<RelayFrame, 'v'>) {
      for (const handler of handlers.get(frame.type) ?? []) handler({ v: 1, ...frame });
    },
    socket: {
      start: () => undefined,
      stop: () => undefined,
      send: (frame: RelayFrame) => (sent.push(frame), true),
      on(type: string, handler: (frame: RelayFrame) => void) {
        handlers.set(type, [...(handlers.get(type) ?? []), handler]);
        return () => undefined;
      },
      onStatus: () => () => undefined,
    },
  };
}

async function servedServer(options: Partial<ExecutorServerOptions> = {}) {
  const link = memorySocket();
  const settings = memoryControlSettings();
  settings.state.allowed = [
    { deviceId: 'phone-1', name: 'Phone', platform: 'android', allowedAt: 1, keyHash: await sha256Hex('k') },
  ];
  const control = new ControlState({ settings, log: new ConnectionLog(() => memoryStorage()) });
  const server = new ExecutorServer({
    socket: link.socket,
    runner: scriptedRunner().runner,
    control,
    rpc: {
      remoteMode: () => false,
      native: async () => null,
      repo: () => null,
      writesSettled: async () => undefined,
      refreshIndex: () => undefined,
      hostMethods: new HostMethodRegistry(),
      localMcpPolicy: () => ({ trusted: [], disabled: [] }),
      localLspTrusted: () => undefined,
    },
    deviceInfo: () => ({ deviceId: 'desk-1', name: 'Desk' }),
    remoteMode: () => false,
    ...options,
  });
  server.start();
  link.deliver({ type: 'peer.online', payload: {} });
  let counter = 0;
  const rpc = async (method: string, args?: unknown) => {
    counter += 1;
    const id = `r${counter}`;
    link.deliver({ type: 'rpc.request', id, payload: { scope: 'host', method, args } });
    await vi.waitFor(() => expect(link.sent.some((f) => f.id === id)).toBe(true));
    return link.sent.find((f) => f.id === id)!.payload as Record<string, unknown>;
  };
  // The hello proves the key over the challenge the executor sent when the controller came online.
  const pairing = link.sent.find((f) => f.type === PAIRING_TYPE);
  const challenge = (pairing?.payload as { challenge: string }).challenge;
  const proof = await helloProof(await keyDigest('k'), challenge, 'phone-1');
  expect(await rpc('controller.hello', { deviceId: 'phone-1', name: 'Phone', key: 'k', proof })).toEqual({
    ok: true,
    result: { accepted: true },
  });
  return { server, link, rpc, control };
}

afterEach(() => vi.useRealTimers());

describe('pairing over the relay', () => {
  it('a hello kept from an earlier pairing, or one without the proof, is refused at the next', async () => {
    const { link, rpc, control } = await servedServer();
    const first = link.sent.filter((f) => f.type === PAIRING_TYPE);
    const oldChallenge = (first[0]?.payload as { challenge: string }).challenge;
    const oldProof = await helloProof(await keyDigest('k'), oldChallenge, 'phone-1');
    // The controller comes online again: a new challenge, and the old hello no longer proves the key.
    link.deliver({ type: 'peer.online', payload: {} });
    const challenges = link.sent
      .filter((f) => f.type === PAIRING_TYPE)
      .map((f) => (f.payload as { challenge: string }).challenge);
    expect(challenges).toHaveLength(2);
    expect(challenges[1]).not.toBe(oldChallenge);
    for (const args of [
      { deviceId: 'phone-1', name: 'Phone', key: 'k', proof: oldProof },
      { deviceId: 'phone-1', name: 'Phone', key: 'k' },
      {
        deviceId: 'phone-1',
        name: 'Phone',
        key: 'k',
        proof: await helloProof(await keyDigest('other'), challenges[1]!, 'phone-1'),
      },
    ])
      expect(await rpc('controller.hello', args)).toEqual({ ok: true, result: { accepted: false } });
    expect(control.identified()).toBe(false);
  });
});

describe('executor host methods of the server', () => {
  it('answers index deltas after a cursor, and a reset for an unknown epoch or a cursor ahead', async () => {
    let rows: IndexRow[] = [
      { id: 'a', title: 'A', updatedAt: 1, agentSnapshot: { secret: true } },
      { id: 'b', title: 'B', updatedAt: 1 },
    ];
    const { rpc } = await servedServer({
      index: {
        snapshot: () => rows,
        tagsSnapshot: () => [],
        subscribe: () => () => undefined,
        refresh: () => undefined,
      },
    });
    const start = (await rpc('index.since', {})).result as { epoch: string; seq: number };
    rows = [{ id: 'a', title: 'A renamed', updatedAt: 2 }];
    const delta = (await rpc('index.since', { cursor: start })).result;
    expect(delta).toEqual({
      epoch: start.epoch,
      seq: start.seq + 1,
      upserts: [{ id: 'a', title: 'A renamed', updatedAt: 2 }],
      deletes: ['b'],
      tags: [],
      tagDeletes: [],
    });
    for (const cursor of [
      { epoch: 'other', seq: 1 },
      { epoch: start.epoch, seq: start.seq + 5 },
    ]) {
      expect((await rpc('index.since', { cursor })).result).toMatchObject({ reset: true });
    }
  });

  it('refuses a restart while turns run unless forced, then restarts 800 ms later', async () => {
    let restartedAt = 0;
    const restart = vi.fn(async () => void (restartedAt = Date.now()));
    const updater: ExecutorUpdater = {
      ...unsupportedExecutorUpdater,
      channel: 'desktop',
      restartMode: () => ({ mode: 'relaunch', hint: '' }),
      restart,
    };
    const { rpc } = await servedServer({ updater: () => updater, busyCount: () => 2 });
    expect(await rpc('update.restart', {})).toEqual({
      ok: false,
      error: { code: 'BUSY', message: 'Executor still has 2 turn(s) running; restarting would interrupt them' },
    });
    const asked = Date.now();
    expect(await rpc('update.restart', { force: true })).toEqual({
      ok: true,
      result: { restarting: true, mode: 'relaunch' },
    });
    expect(await rpc('update.restart', { force: true })).toMatchObject({ ok: true });
    await vi.waitFor(() => expect(restart).toHaveBeenCalledTimes(1), { timeout: 3000 });
    expect(restartedAt - asked).toBeGreaterThanOrEqual(790);
  });

  it('answers RESTART_UNAVAILABLE without an update channel', async () => {
    const { rpc } = await servedServer({ updater: () => unsupportedExecutorUpdater, busyCount: () => 0 });
    expect(await rpc('update.restart', {})).toEqual({
      ok: false,
      error: { code: 'RESTART_UNAVAILABLE', message: 'This executor has no update channel' },
    });
  });

  it('the desktop updater installs only an available update', async () => {
    let phase = 'idle';
    const store = {
      version: () => '1.4.0',
      stage: () => ({ phase }),
      checkNow: vi.fn(async () => void (phase = 'available')),
      install: vi.fn(async () => void (phase = 'ready')),
      relaunch: vi.fn(async () => undefined),
    };
    const updater = desktopExecutorUpdater(store);
    await updater.install();
    expect(store.checkNow).toHaveBeenCalledTimes(1);
    expect(store.install).toHaveBeenCalledTimes(1);
    await updater.install();
    expect(store.install).toHaveBeenCalledTimes(1);
  });

  it('keeps composer drafts with a text or null and skips prototype keys', async () => {
    const put = vi.fn();
    const { rpc } = await servedServer({ drafts: { get: () => null, put } });
    await rpc('drafts.put', {
      entries: [
        ['new', { text: 'hello' }],
        ['__proto__', { text: 'polluted' }],
        ['gone', null],
        ['', { text: 'x' }],
        ['bad', { files: [] }],
      ],
    });
    expect(put.mock.calls).toEqual([
      ['new', { text: 'hello' }],
      ['gone', null],
    ]);
    expect(({} as Record<string, unknown>).text).toBeUndefined();
    expect(await rpc('drafts.put', {})).toEqual({
      ok: false,
      error: { code: 'PROTO_MISMATCH', message: 'drafts.put requires entries' },
    });
  });
});

describe('executor configuration changes', () => {
  it('collects changes for 300 ms and sends them as one "executor-config" event', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const { server, link } = await servedServer();
    const listeners = new Set<() => void>();
    const config = new ExecutorConfig((parts) => server.emitConfigChanged(parts));
    config.watch({ part: 'gateways', subscribe: (l) => (listeners.add(l), () => listeners.delete(l)) });
    // A gateway added here, then its probe progress.
    for (const listener of listeners) listener();
    vi.advanceTimersByTime(100);
    for (const listener of listeners) listener();
    vi.advanceTimersByTime(200);
    const events = link.sent.filter(
      (f) => f.type === 'event.emit' && (f.payload as { topic?: string }).topic === 'executor-config',
    );
    expect(events.map((f) => f.payload)).toEqual([{ topic: 'executor-config', parts: ['gateways'] }]);
    config.changed('skills');
    vi.advanceTimersByTime(300);
    expect(link.sent.at(-1)!.payload).toEqual({ topic: 'executor-config', parts: ['skills', 'settings'] });
  });
});
