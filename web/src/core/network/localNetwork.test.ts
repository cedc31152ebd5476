import { FakeShell } from '../../../test/fakeShell';
import {
  _resetLocalNetworkForTest,
  currentLocalNetworkPrompt,
  maybePromptLocalNetwork,
  probeLocalNetwork,
  requestLocalNetwork,
  subscribeLocalNetworkPrompt,
} from './localNetwork';

beforeEach(() => _resetLocalNetworkForTest());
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
  test('two requests share one prompt and one answer', async () => {
    const changes: (number | undefined)[] = [];
    subscribeLocalNetworkPrompt(() => changes.push(currentLocalNetworkPrompt()?.id));
    const first = requestLocalNetwork({ host: '10.0.0.5', port: 80 });
    const second = requestLocalNetwork({ host: '10.0.0.9' });
    expect(currentLocalNetworkPrompt()).toMatchObject({ id: 1, host: '10.0.0.5', port: 80 });
    currentLocalNetworkPrompt()?.resolve(true);
    expect(await Promise.all([first, second])).toEqual([true, true]);
    expect(currentLocalNetworkPrompt()).toBeNull();
    expect(changes).toEqual([1, undefined]);
  });

  test('an aborted caller gets false while the prompt stays for the others', async () => {
    const controller = new AbortController();
    const aborted = requestLocalNetwork({ host: 'h' }, controller.signal);
    const other = requestLocalNetwork({ host: 'h' });
    controller.abort();
    expect(await aborted).toBe(false);
    expect(currentLocalNetworkPrompt()?.id).toBe(1);
    currentLocalNetworkPrompt()?.resolve(true);
    expect(await other).toBe(true);
    expect(await requestLocalNetwork({ host: 'h' }, controller.signal)).toBe(false);
    expect(currentLocalNetworkPrompt()).toBeNull();
  });

  test('an unanswered prompt ends with false after its time-out', async () => {
    vi.useFakeTimers();
    const answer = requestLocalNetwork({ host: 'h' }, undefined, 1_000);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(await answer).toBe(false);
    expect(currentLocalNetworkPrompt()).toBeNull();
  });

  test('an automatic prompt that ended without a grant pauses the next one for 30 minutes', async () => {
    const T0 = 1_700_000_000_000;
    vi.useFakeTimers({ now: T0 });
    // A granted prompt starts no pause.
    expect(maybePromptLocalNetwork({ host: 'h' }, T0)).toBe(true);
    currentLocalNetworkPrompt()?.resolve(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(maybePromptLocalNetwork({ host: 'h' }, T0 + 1)).toBe(true);
    expect(maybePromptLocalNetwork({ host: 'other' }, T0 + 1)).toBe(true);
    expect(currentLocalNetworkPrompt()).toMatchObject({ id: 2, host: 'h' });
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(currentLocalNetworkPrompt()).toBeNull();
    const endedAt = Date.now();
    expect(maybePromptLocalNetwork({ host: 'h' }, endedAt + 30 * 60_000 - 1)).toBe(false);
    expect(currentLocalNetworkPrompt()).toBeNull();
    expect(maybePromptLocalNetwork({ host: 'h' }, endedAt + 30 * 60_000)).toBe(true);
    expect(currentLocalNetworkPrompt()?.id).toBe(3);
  });
});
