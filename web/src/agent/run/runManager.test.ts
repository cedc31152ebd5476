import { QuitHandshake } from '../../core/shell/quit';
import {
  ConversationRunManager,
  TurnSkipped,
  createDispatcher,
  installRunShutdown,
  type DispatchChannel,
} from './runManager';
import { deliverEvent, installInternals } from '../../core/shell/testing/internals';

// The exit wiring each test installs, taken out after it.
const installed: (() => void)[] = [];
afterEach(() => {
  for (const release of installed.splice(0)) release();
});

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

describe('ConversationRunManager', () => {
  test('a second start for a busy session returns the first promise and never calls its run function', async () => {
    const manager = new ConversationRunManager();
    const gate = deferred<string>();
    const second = vi.fn(async () => 'second');
    const a = manager.start('s', () => gate.promise);
    const b = manager.start('s', second);
    expect(b).toBe(a);
    expect(manager.isRunning('s')).toBe(true);
    gate.resolve('first');
    await expect(b).resolves.toBe('first');
    expect(second).not.toHaveBeenCalled();
    expect(manager.isRunning('s')).toBe(false);
  });

  test('stop aborts with "user" once; a second stop answers false and keeps the first reason', async () => {
    const manager = new ConversationRunManager();
    const reasons: unknown[] = [];
    let seenSignal: AbortSignal | undefined;
    const settled = deferred();
    const run = manager.start(
      's',
      (signal) => {
        seenSignal = signal;
        return new Promise<string>((resolve) => signal.addEventListener('abort', () => resolve('aborted')));
      },
      {
        onSettled: async (_v, _e, reason) => {
          reasons.push(reason);
          // A stop during the settle callback finds the signal already aborted.
          reasons.push(manager.stop('s'));
          await settled.promise;
        },
      },
    );
    expect(manager.stop('s')).toBe(true);
    expect(seenSignal?.reason).toBe('user');
    settled.resolve();
    await expect(run).resolves.toBe('aborted');
    expect(reasons).toEqual(['user', false]);
    expect(manager.stop('s')).toBe(false);
  });

  test('shutdown cancels every run with "app-exit"; failures reach onSettled and the caller', async () => {
    const manager = new ConversationRunManager();
    const seen: [string, unknown, unknown][] = [];
    const make = (id: string) =>
      manager.start(
        id,
        (signal) =>
          new Promise((_, reject) => signal.addEventListener('abort', () => reject(new Error(`${id} cancelled`)))),
        { onSettled: (_v, error, reason) => void seen.push([id, (error as Error).message, reason]) },
      );
    const a = make('a');
    const b = make('b');
    expect(manager.runningSessionIds()).toEqual(['a', 'b']);
    manager.shutdown();
    await expect(a).rejects.toThrow('a cancelled');
    await expect(b).rejects.toThrow('b cancelled');
    expect(seen).toEqual([
      ['a', 'a cancelled', 'app-exit'],
      ['b', 'b cancelled', 'app-exit'],
    ]);
    expect(manager.runningSessionIds()).toEqual([]);
  });

  test('a run function that throws synchronously rejects its promise; listeners see start and end', async () => {
    const manager = new ConversationRunManager();
    const listener = vi.fn();
    manager.subscribe(listener);
    await expect(
      manager.start('s', () => {
        throw new Error('boom');
      }),
    ).rejects.toThrow('boom');
    expect(listener).toHaveBeenCalledTimes(2);
    expect(manager.isRunning('s')).toBe(false);
  });
});

describe('application exit', () => {
  test('the quit handshake cancels runs, flushes, and only then acknowledges', async () => {
    const order: string[] = [];
    installInternals('app', 'main', async (command) => {
      order.push(command);
      return null;
    });
    const manager = new ConversationRunManager();
    const run = manager.start(
      's',
      (signal) => new Promise<void>((resolve) => signal.addEventListener('abort', () => resolve())),
      {
        onSettled: (_v, _e, reason) => void order.push(`settled:${String(reason)}`),
      },
    );
    const quit = new QuitHandshake();
    installed.push(installRunShutdown({ quit, manager, desktop: true, flush: async () => void order.push('flush') }));
    await quit.install(() => undefined);
    deliverEvent('app-will-quit', null);
    await run;
    await vi.waitFor(() => expect(order).toContain('plugin:app|quit_ack'));
    expect(order.filter((c) => c !== 'plugin:event|listen')).toEqual([
      'settled:app-exit',
      'flush',
      'plugin:app|quit_ack',
    ]);
  });

  test('a run that does not settle in time still gets its checkpoints flushed before the acknowledgement', async () => {
    vi.useFakeTimers();
    try {
      const order: string[] = [];
      installInternals('app', 'main', async (command) => {
        order.push(command);
        return null;
      });
      const manager = new ConversationRunManager();
      void manager.start('s', () => new Promise(() => undefined));
      const quit = new QuitHandshake();
      installed.push(
        installRunShutdown({
          quit,
          manager,
          desktop: true,
          settleWaitMs: 1000,
          flush: async () => void order.push('flush'),
        }),
      );
      await quit.install(() => undefined);
      deliverEvent('app-will-quit', null);
      await vi.advanceTimersByTimeAsync(999);
      expect(order).not.toContain('flush');
      await vi.advanceTimersByTimeAsync(1);
      await vi.waitFor(() => expect(order).toContain('plugin:app|quit_ack'));
      expect(order.indexOf('flush')).toBeLessThan(order.indexOf('plugin:app|quit_ack'));
    } finally {
      vi.useRealTimers();
    }
  });

  test('in a browser tab "beforeunload" cancels the runs', () => {
    const manager = new ConversationRunManager();
    let reason: unknown;
    void manager.start(
      's',
      (signal) => new Promise(() => signal.addEventListener('abort', () => (reason = signal.reason))),
    );
    installed.push(installRunShutdown({ quit: new QuitHandshake(), manager, desktop: false }));
    window.dispatchEvent(new Event('beforeunload'));
    expect(reason).toBe('app-exit');
  });
});

describe('dispatcher', () => {
  let current: DispatchChannel | null = null;
  let remote = false;
  const dispatcher = createDispatcher({ channel: () => current, remoteMode: () => remote });
  const connect = (next: DispatchChannel | null) => {
    current = next;
  };
  beforeEach(() => {
    current = null;
    remote = false;
  });

  function channel(overrides: Partial<DispatchChannel> = {}): DispatchChannel {
    return {
      isBusy: () => false,
      hydrate: vi.fn(async () => undefined),
      send: vi.fn(async () => true),
      outcome: () => ({ reply: 'hi' }),
      ...overrides,
    };
  }

  test.each([
    ['no channel', () => connect(null), Error, "The chat channel isn't connected yet"],
    [
      'remote mode, even when idle',
      () => (connect(channel()), (remote = true)),
      TurnSkipped,
      'This device is remote-controlling another one; this run was deferred (resumes after leaving remote mode)',
    ],
    [
      'busy conversation',
      () => connect(channel({ isBusy: () => true })),
      TurnSkipped,
      'The previous run is still going; this one was skipped',
    ],
  ])('refuses with %s', async (_name, arrange, type, text) => {
    arrange();
    await expect(dispatcher.dispatchTurn('s', { question: 'q' }, {})).rejects.toThrow(text);
    await expect(dispatcher.dispatchTurn('s', { question: 'q' }, {})).rejects.toBeInstanceOf(type);
    await expect(dispatcher.dispatchTurnAsync('s', { question: 'q' }, {})).rejects.toThrow(text);
  });

  test('dispatchTurn hydrates, sends and returns the outcome; a false send throws its error or "Run failed"', async () => {
    const ch = channel();
    connect(ch);
    await expect(dispatcher.dispatchTurn('s', { question: 'q' }, { model: 'm' })).resolves.toEqual({ reply: 'hi' });
    expect(ch.hydrate).toHaveBeenCalledWith('s');
    expect(ch.send).toHaveBeenCalledWith('s', { question: 'q' }, { model: 'm' });
    connect(channel({ send: async () => false, outcome: () => ({ error: 'credits' }) }));
    await expect(dispatcher.dispatchTurn('s', {}, {})).rejects.toThrow('credits');
    connect(channel({ send: async () => false, outcome: undefined }));
    await expect(dispatcher.dispatchTurn('s', {}, {})).rejects.toThrow('Run failed');
  });

  test.each([
    ['a true send', async () => true, { reply: 'hi' }, { reply: 'hi' }],
    ['a false send without error', async () => false, { reply: 'x' }, { reply: 'x', error: 'Run failed' }],
    ['a false send with an error', async () => false, { error: 'quota' }, { error: 'quota' }],
    ['a rejected send', async () => Promise.reject(new Error('exploded')), {}, { error: 'exploded' }],
  ])('dispatchTurnAsync maps %s', async (_name, send, outcome, expected) => {
    connect(channel({ send, outcome: () => outcome }));
    const { done } = await dispatcher.dispatchTurnAsync('s', {}, {});
    await expect(done).resolves.toEqual(expected);
  });
});
