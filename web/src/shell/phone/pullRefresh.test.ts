import { createPanelRefresh, PullGesture, REFRESH_MIN_MS } from './pullRefresh';

/** A straight downward pull of `travel` px, in 10 px steps. */
function pull(travel: number) {
  const gesture = new PullGesture();
  gesture.begin(1, 0, 100, 200);
  let last = gesture.move(100, 200);
  for (let y = 10; y <= travel; y += 10) last = gesture.move(100, 200 + y);
  return { last, refresh: gesture.end() };
}

describe('pull gesture', () => {
  test.each([
    [100, 50, 'pulling', false],
    [110, 55, 'pulling', false],
    [120, 60, 'armed', true],
    [300, 96, 'armed', true],
  ])('a finger travel of %i px pulls %i px (%s); refresh on release: %s', (travel, distance, state, refresh) => {
    const result = pull(travel);
    expect(result.last).toEqual({ kind: 'pull', distance, state });
    expect(result.refresh).toBe(refresh);
  });

  test.each([
    ['more sideways than down', [8, 5]],
    ['upwards', [0, -7]],
  ] as const)('a first move %s drops the gesture', (_name, [dx, dy]) => {
    const gesture = new PullGesture();
    gesture.begin(1, 0, 0, 0);
    expect(gesture.move(3, 2)).toEqual({ kind: 'wait' });
    expect(gesture.move(dx, dy)).toEqual({ kind: 'drop' });
    expect(gesture.move(0, 200)).toEqual({ kind: 'drop' });
    expect(gesture.end()).toBe(false);
  });

  test.each([
    ['two fingers', 2, 0],
    ['a list scrolled down', 1, 40],
  ])('%s never starts it', (_name, touches, scrollTop) => {
    const gesture = new PullGesture();
    expect(gesture.begin(touches, scrollTop, 0, 0)).toBe(false);
    expect(gesture.move(0, 200)).toEqual({ kind: 'drop' });
    expect(gesture.end()).toBe(false);
  });
});

describe('panel refresh', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('shows for at least 450 ms, shares one run, and swallows a failure', async () => {
    const run = vi.fn(() => Promise.reject(new Error('offline')));
    const refresh = createPanelRefresh(run);
    const first = refresh.refresh();
    expect(refresh.refresh()).toBe(first);
    expect(refresh.refreshing()).toBe(true);
    await vi.advanceTimersByTimeAsync(REFRESH_MIN_MS - 1);
    expect(refresh.refreshing()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await first;
    expect(refresh.refreshing()).toBe(false);
    expect(run).toHaveBeenCalledTimes(1);
  });

  test('a slow refresh keeps the spinner until it is done', async () => {
    let finish = () => undefined as void;
    const refresh = createPanelRefresh(() => new Promise<void>((resolve) => (finish = resolve)));
    const running = refresh.refresh();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(refresh.refreshing()).toBe(true);
    finish();
    await running;
    expect(refresh.refreshing()).toBe(false);
  });
});
