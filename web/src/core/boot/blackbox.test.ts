import { FakeShell } from '../../../test/fakeShell';
import { controlLabel, deviceOf, startBlackboxRecorder } from './blackbox';

afterEach(() => vi.useRealTimers());

function scenes(shell: FakeShell) {
  return shell.callsOf('blackbox_put').map((c) => JSON.parse(c.args.scene as string));
}

describe('blackbox recorder', () => {
  test('writes at start, heartbeats every 15 s, and a route change within about a second', async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const shell = new FakeShell().on('blackbox_put', () => null);
    let route = '/';
    let busy: string[] = [];
    const stop = startBlackboxRecorder({ appVersion: '1.5.1', route: () => route, busy: () => busy });
    expect(scenes(shell)).toHaveLength(1);
    expect(scenes(shell)[0]).toMatchObject({ v: 1, appVersion: '1.5.1', route: '/', visible: true, busy: [] });
    expect(scenes(shell)[0].trail.map((t: { event: string }) => t.event)).toEqual(['boot /']);
    await vi.advanceTimersByTimeAsync(14_000);
    expect(scenes(shell)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(scenes(shell)).toHaveLength(2);
    route = '/settings';
    busy = ['s1'];
    await vi.advanceTimersByTimeAsync(1_000);
    expect(scenes(shell)).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(4_000);
    const last = scenes(shell).at(-1);
    expect(last.trail.map((t: { event: string }) => t.event)).toEqual(['boot /', 'route /settings', 'turn.start s1']);
    expect(last.memory).toBeUndefined();
    stop();
  });

  test('hiding the page writes at once; taps on one control within a second count once', async () => {
    vi.useFakeTimers({ now: 5_000_000 });
    const shell = new FakeShell().on('blackbox_put', () => null);
    document.body.innerHTML =
      '<button id="b"><svg class="lucide lucide-send"></svg><span id="s">Send</span></button><p id="p">x</p>';
    const stop = startBlackboxRecorder({ appVersion: 'v', route: () => '/', busy: () => [] });
    const press = (id: string) =>
      document.getElementById(id)!.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    press('s');
    await vi.advanceTimersByTimeAsync(500);
    press('s');
    await vi.advanceTimersByTimeAsync(700);
    press('b');
    press('p');
    await vi.advanceTimersByTimeAsync(100);
    const before = scenes(shell).length;
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    const after = scenes(shell);
    expect(after.length).toBe(before + 1);
    expect(after.at(-1).trail.map((t: { event: string }) => t.event)).toEqual([
      'boot /',
      'tap button·send',
      'tap button·send',
      'hidden',
    ]);
    expect(after.at(-1).visible).toBe(false);
    stop();
  });

  test('the trail keeps 30 entries and labels come from roles', () => {
    document.body.innerHTML = '<div role="tab"><span id="x">t</span></div><a id="a">no href</a>';
    expect(controlLabel(document.getElementById('x'))).toBe('tab');
    expect(controlLabel(document.getElementById('a'))).toBeNull();
    expect(deviceOf('Mozilla/5.0 (X11; Linux x86_64)', 0)).toBe('linux');
    expect(deviceOf('Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X)', 5)).toBe('ios 17.2');
    expect(deviceOf('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 5)).toBe('ios');
  });

  test('the 31st trail entry drops the first', async () => {
    vi.useFakeTimers({ now: 9_000_000 });
    const shell = new FakeShell().on('blackbox_put', () => null);
    let n = 0;
    const stop = startBlackboxRecorder({ appVersion: 'v', route: () => `/r${n}`, busy: () => [] });
    for (n = 1; n <= 30; n++) await vi.advanceTimersByTimeAsync(1000);
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    const trail = scenes(shell)
      .at(-1)
      .trail.map((t: { event: string }) => t.event);
    expect(trail).toHaveLength(30);
    expect(trail[0]).not.toBe('boot /r0');
    stop();
  });
});
