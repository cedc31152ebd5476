import { RelayError } from '../relay/errors';
import {
  COMEBACK_WAIT_MS,
  createRemoteUpdateStore,
  failurePhase,
  mapExecutorStatus,
  supportsRemoteUpdate,
  type RemoteUpdateStore,
  type UpdateLink,
} from './remoteUpdate';

type Handler = (args: unknown) => unknown;

/** A controlled device answering the "host" calls from a table that a case may change. */
function fakeDevice(handlers: Record<string, Handler>) {
  let online = true;
  const peerListeners = new Set<() => void>();
  const calls: { method: string; args: unknown; timeoutMs: number }[] = [];
  const link: UpdateLink = {
    async rpc(_scope, method, args, timeoutMs) {
      calls.push({ method, args, timeoutMs });
      const handler = handlers[method];
      if (!handler) throw new RelayError('UNKNOWN', `no ${method}`);
      return handler(args);
    },
    isPeerOnline: () => online,
  };
  return {
    link,
    calls,
    handlers,
    setOnline(value: boolean) {
      online = value;
      for (const listener of [...peerListeners]) listener();
    },
    subscribePeer(listener: () => void) {
      peerListeners.add(listener);
      return () => peerListeners.delete(listener);
    },
  };
}

function storeFor(device: ReturnType<typeof fakeDevice> | null): RemoteUpdateStore {
  const store = createRemoteUpdateStore({
    link: () => device?.link,
    subscribePeer: (listener) => device?.subscribePeer(listener) ?? (() => undefined),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    now: () => Date.now(),
  });
  store.followDevice('desk');
  return store;
}

const status = (stage: Record<string, unknown>, extra: Record<string, unknown> = {}) => ({
  channel: 'desktop',
  current: '1.0.0',
  stage,
  restart: { mode: 'relaunch', hint: '' },
  busy: 0,
  ...extra,
});

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('reading the executor status', () => {
  test.each([
    [
      'no channel, with the hint',
      { channel: 'none', restart: { mode: 'none', hint: 'Store build' } },
      { phase: 'unsupported', message: 'Store build' },
    ],
    [
      'no channel, without a hint',
      { channel: 'none' },
      { phase: 'unsupported', message: 'This device has no update channel available' },
    ],
    ['up to date', status({ phase: 'none' }), { phase: 'none', current: '1.0.0' }],
    [
      'available',
      status({ phase: 'available', info: { version: '1.1.0', notes: 'Fixes' } }),
      {
        phase: 'available',
        current: '1.0.0',
        info: { version: '1.1.0', notes: 'Fixes' },
        restart: { mode: 'relaunch', hint: '' },
      },
    ],
    [
      'downloading names the version being installed',
      status({ phase: 'downloading', downloaded: 10, total: 40 }),
      { phase: 'downloading', version: '1.1.0', downloaded: 10, total: 40 },
    ],
    ['installing', status({ phase: 'installing' }), { phase: 'installing', version: '1.1.0' }],
    [
      'ready carries busy and restart, never blocked',
      status({ phase: 'ready' }, { busy: 2, restart: { mode: 'installer', hint: '' } }),
      { phase: 'ready', version: '1.1.0', busy: 2, blocked: false, restart: { mode: 'installer', hint: '' } },
    ],
    ['error', status({ phase: 'error', message: 'disk full' }), { phase: 'error', message: 'disk full' }],
    ['an unknown phase is idle', status({ phase: 'weird' }), { phase: 'idle' }],
  ])('%s', (_name, answer, expected) => {
    expect(mapExecutorStatus(answer, '1.1.0')).toEqual(expected);
  });

  test.each([
    [new RelayError('SCOPE_DENIED', 'denied'), 'unsupported', /needs 0\.6\.0 or later/],
    [new RelayError('EXEC_ERROR', 'the updater crashed'), 'error', /^the updater crashed$/],
    [new Error('socket closed'), 'error', /^socket closed$/],
  ])('a failure %s becomes %s', (error, phase, text) => {
    const result = failurePhase(error);
    expect(result.phase).toBe(phase);
    expect((result as { message: string }).message).toMatch(text);
  });

  test.each([
    ['0.5.9', false],
    ['0.6.0', true],
    ['0.6.0-beta.1', true],
    ['1.2.0', true],
    [undefined, false],
  ])('an executor at %s supports remote updates: %s', (appVersion, expected) => {
    expect(supportsRemoteUpdate({ appVersion })).toBe(expected);
  });
});

describe('the update flow', () => {
  test('outside remote mode an action fails with the not-connected error', async () => {
    const store = storeFor(null);
    await store.check();
    expect(store.state()).toMatchObject({ phase: 'error', message: 'Not connected to a remote device' });
  });

  test('a check shows "checking" and then the answer', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const device = fakeDevice({ 'update.check': () => new Promise((resolve) => (answer = resolve)) });
    const store = storeFor(device);
    const running = store.check();
    expect(store.state().phase).toBe('checking');
    answer(status({ phase: 'none' }));
    await running;
    expect(store.state()).toMatchObject({ phase: 'none', current: '1.0.0', deviceId: 'desk' });
    expect(device.calls[0]).toMatchObject({ method: 'update.check', timeoutMs: 30_000 });
  });

  test('an answer for a device that is no longer controlled is dropped', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const device = fakeDevice({ 'update.check': () => new Promise((resolve) => (answer = resolve)) });
    const store = storeFor(device);
    const running = store.check();
    store.followDevice('laptop');
    answer(status({ phase: 'available', info: { version: '9.9.9' } }));
    await running;
    expect(store.state()).toMatchObject({ phase: 'idle', deviceId: 'laptop' });
  });

  test.each([
    [
      'BUSY keeps the status restart mode and marks the refusal',
      new RelayError('BUSY', 'Executor still has 2 turn(s) running'),
      { busy: 2, blocked: true, restart: { mode: 'relaunch', hint: '' } },
    ],
    [
      'RESTART_UNAVAILABLE shows its message as the hint',
      new RelayError('RESTART_UNAVAILABLE', 'Restart it by hand'),
      { busy: 2, blocked: false, restart: { mode: 'none', hint: 'Restart it by hand' } },
    ],
    [
      'RESTART_UNAVAILABLE with only the code has no hint',
      new RelayError('RESTART_UNAVAILABLE', 'RESTART_UNAVAILABLE'),
      { busy: 2, blocked: false, restart: { mode: 'none', hint: '' } },
    ],
  ])('a refused restart: %s', async (_name, refusal, expected) => {
    const device = fakeDevice({
      'update.status': () => status({ phase: 'ready' }, { busy: 2 }),
      'update.restart': () => {
        throw refusal;
      },
    });
    const store = storeFor(device);
    await store.restart({ force: false });
    expect(store.state()).toMatchObject({ phase: 'ready', ...expected });
    expect(device.calls.find((c) => c.method === 'update.restart')?.args).toEqual({ force: false });
  });

  test('another restart failure is an error', async () => {
    const device = fakeDevice({
      'update.status': () => status({ phase: 'ready' }),
      'update.restart': () => {
        throw new RelayError('EXEC_ERROR', 'relaunch failed');
      },
    });
    const store = storeFor(device);
    await store.restart({ force: true });
    expect(store.state()).toMatchObject({ phase: 'error', message: 'relaunch failed' });
  });

  test('an executor that never comes back within 3 minutes ends in the time-out error', async () => {
    const device = fakeDevice({
      'update.status': () => status({ phase: 'ready' }),
      'update.restart': () => ({ ok: true }),
      info: () => ({ appVersion: '1.0.0' }),
    });
    const store = storeFor(device);
    const running = store.restart({ force: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.state()).toMatchObject({ phase: 'restarting', from: '1.0.0' });
    await vi.advanceTimersByTimeAsync(COMEBACK_WAIT_MS - 2_000);
    expect(store.state().phase).toBe('restarting');
    await vi.advanceTimersByTimeAsync(4_000);
    await running;
    expect(store.state()).toMatchObject({ phase: 'error', message: expect.stringContaining('within 3 minutes') });
  });

  test('the executor coming back with a new version ends the wait', async () => {
    let version = '1.0.0';
    const device = fakeDevice({
      'update.status': () => status({ phase: 'ready' }),
      'update.restart': () => ({ ok: true }),
      info: () => ({ appVersion: version }),
    });
    const store = storeFor(device);
    const running = store.restart({ force: false });
    await vi.advanceTimersByTimeAsync(6_000);
    expect(store.state().phase).toBe('restarting');
    device.setOnline(false);
    await vi.advanceTimersByTimeAsync(4_000);
    version = '1.1.0';
    device.setOnline(true);
    await vi.advanceTimersByTimeAsync(2_000);
    await running;
    expect(store.state()).toMatchObject({ phase: 'done', from: '1.0.0', version: '1.1.0' });
  });

  test('installing polls each second and restarts by itself when nothing runs', async () => {
    const stages = [
      status({ phase: 'downloading', downloaded: 5, total: 10 }),
      status({ phase: 'installing' }),
      status({ phase: 'ready' }),
    ];
    let polled = 0;
    const device = fakeDevice({
      'update.check': () => status({ phase: 'available', info: { version: '1.1.0', notes: '' } }),
      'update.install': () => status({ phase: 'downloading', downloaded: 0, total: 10 }),
      'update.status': () => stages[Math.min(polled++, stages.length - 1)],
      'update.restart': () => ({ ok: true }),
      info: () => ({ appVersion: '1.1.0' }),
    });
    const store = storeFor(device);
    await store.check();
    const running = store.install({ autoRestart: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.state()).toMatchObject({ phase: 'downloading', version: '1.1.0', downloaded: 0 });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(store.state()).toMatchObject({ phase: 'downloading', downloaded: 5 });
    await vi.advanceTimersByTimeAsync(2_000);
    await vi.advanceTimersByTimeAsync(2_000);
    await running;
    expect(device.calls.filter((c) => c.method === 'update.restart').map((c) => c.args)).toEqual([{ force: false }]);
    expect(store.state()).toMatchObject({ phase: 'done', version: '1.1.0' });
  });

  test.each([
    ['busy tasks', { busy: 1 }],
    ['no remote restart', { restart: { mode: 'none', hint: '' } }],
  ])('installing does not restart by itself with %s', async (_name, extra) => {
    const device = fakeDevice({
      'update.install': () => status({ phase: 'installing' }),
      'update.status': () => status({ phase: 'ready' }, extra),
      'update.restart': () => ({ ok: true }),
    });
    const store = storeFor(device);
    const running = store.install({ autoRestart: true });
    await vi.advanceTimersByTimeAsync(1_000);
    await running;
    expect(store.state().phase).toBe('ready');
    expect(device.calls.some((c) => c.method === 'update.restart')).toBe(false);
  });

  test('an installer that takes the executor offline is waited for, other poll failures are errors', async () => {
    const failing = () => {
      throw new RelayError('PEER_OFFLINE', 'gone');
    };
    const installer = fakeDevice({
      'update.check': () =>
        status({ phase: 'available', info: { version: '1.1.0' } }, { restart: { mode: 'installer', hint: '' } }),
      'update.install': () => status({ phase: 'installing' }),
      'update.status': failing,
    });
    const store = storeFor(installer);
    await store.check();
    const running = store.install({ autoRestart: true });
    await vi.advanceTimersByTimeAsync(0);
    installer.setOnline(false);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(store.state()).toMatchObject({ phase: 'restarting', version: '1.1.0' });
    store.reset();
    await vi.advanceTimersByTimeAsync(4_000);
    await running;

    const relaunch = fakeDevice({
      'update.check': () => status({ phase: 'available', info: { version: '1.1.0' } }),
      'update.install': () => status({ phase: 'installing' }),
      'update.status': failing,
    });
    const other = storeFor(relaunch);
    await other.check();
    const second = other.install({ autoRestart: true });
    await vi.advanceTimersByTimeAsync(1_000);
    await second;
    expect(other.state().phase).toBe('error');
  });

  test('a reset executor state ends the polling with a request to check again', async () => {
    const device = fakeDevice({
      'update.install': () => status({ phase: 'installing' }),
      'update.status': () => status({ phase: 'idle' }),
    });
    const store = storeFor(device);
    const running = store.install({ autoRestart: false });
    await vi.advanceTimersByTimeAsync(1_000);
    await running;
    expect(store.state()).toMatchObject({
      phase: 'error',
      message: "The executor's update state was reset; please check again",
    });
  });
});
