import { FakeShell } from '../../../test/fakeShell';
import { LocalNetworkPermission, probeLocalNetwork } from './localNetwork';

afterEach(() => vi.useRealTimers());

describe('probeLocalNetwork', () => {
  test('passes host and port, and a failure reads as "unknown" with the given host', async () => {
    const shell = new FakeShell().on('local_network_probe', (args) => ({
      state: 'unsupported',
      host: args.host ?? '',
    }));
    expect(await probeLocalNetwork('192.168.1.20', 5432)).toEqual({ state: 'unsupported', host: '192.168.1.20' });
    expect(shell.callsOf('local_network_probe')[0]!.args).toEqual({ host: '192.168.1.20', port: 5432 });
    expect(await probeLocalNetwork()).toEqual({ state: 'unsupported', host: '' });
    expect(shell.callsOf('local_network_probe')[1]!.args).toEqual({ host: null, port: null });
    shell.on('local_network_probe', () => {
      throw 'down';
    });
    expect(await probeLocalNetwork('10.0.0.5')).toEqual({ state: 'unknown', host: '10.0.0.5' });
  });
});

describe('the prompt', () => {
  let permission: LocalNetworkPermission;
  beforeEach(() => {
    permission = new LocalNetworkPermission();
  });

  test('two requests share one prompt and one answer', async () => {
    const changes: (number | undefined)[] = [];
    permission.subscribe(() => changes.push(permission.prompt()?.id));
    const first = permission.request({ host: '10.0.0.5', port: 80 });
    const second = permission.request({ host: '10.0.0.9' });
    expect(permission.prompt()).toMatchObject({ id: 1, host: '10.0.0.5', port: 80 });
    permission.prompt()?.resolve(true);
    expect(await Promise.all([first, second])).toEqual([true, true]);
    expect(permission.prompt()).toBeNull();
    expect(changes).toEqual([1, undefined]);
  });

  test('an aborted caller gets false while the prompt stays for the others', async () => {
    const controller = new AbortController();
    const aborted = permission.request({ host: 'h' }, controller.signal);
    const other = permission.request({ host: 'h' });
    controller.abort();
    expect(await aborted).toBe(false);
    expect(permission.prompt()?.id).toBe(1);
    permission.prompt()?.resolve(true);
    expect(await other).toBe(true);
    expect(await permission.request({ host: 'h' }, controller.signal)).toBe(false);
    expect(permission.prompt()).toBeNull();
  });

  test('an unanswered prompt ends with false after its time-out', async () => {
    vi.useFakeTimers();
    const answer = permission.request({ host: 'h' }, undefined, 1_000);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(await answer).toBe(false);
    expect(permission.prompt()).toBeNull();
  });

  test('an automatic prompt that ended without a grant pauses the next one for 30 minutes', async () => {
    const T0 = 1_700_000_000_000;
    vi.useFakeTimers({ now: T0 });
    // A granted prompt starts no pause.
    expect(permission.maybePrompt({ host: 'h' }, T0)).toBe(true);
    permission.prompt()?.resolve(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(permission.maybePrompt({ host: 'h' }, T0 + 1)).toBe(true);
    expect(permission.maybePrompt({ host: 'other' }, T0 + 1)).toBe(true);
    expect(permission.prompt()).toMatchObject({ id: 2, host: 'h' });
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(permission.prompt()).toBeNull();
    const endedAt = Date.now();
    expect(permission.maybePrompt({ host: 'h' }, endedAt + 30 * 60_000 - 1)).toBe(false);
    expect(permission.prompt()).toBeNull();
    expect(permission.maybePrompt({ host: 'h' }, endedAt + 30 * 60_000)).toBe(true);
    expect(permission.prompt()?.id).toBe(3);
  });
});
