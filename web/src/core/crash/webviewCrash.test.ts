import {
  applyPlatformAttributes,
  CrashRecovery,
  detectMobilePlatform,
  HISTORY_KEY,
  LAST_SCENE_KEY,
  markCrashSceneReported,
  readLastCrashScene,
  type CrashEnvironment,
} from './webviewCrash';

const NOW = 1_800_000_000_000;
const MIN = 60_000;
const DESKTOP_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15';
const PHONE_UA = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36';

function memory(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
  };
}

interface Setup {
  records?: Record<string, unknown>[];
  blackbox?: Record<string, unknown>;
  ua?: string;
  history?: number[];
  bootFailure?: { at: number; errors: unknown[] };
  nativeDelayMs?: number;
}

function environment(setup: Setup) {
  const settings = memory(setup.history ? { [HISTORY_KEY]: JSON.stringify(setup.history) } : {});
  const browser = memory(setup.bootFailure ? { 'quorvik.bootFailure': JSON.stringify(setup.bootFailure) } : {});
  const telemetry: { event: string; payload: Record<string, unknown> }[] = [];
  const answer = { records: setup.records ?? [], blackbox: setup.blackbox ? JSON.stringify(setup.blackbox) : null };
  const env: CrashEnvironment = {
    now: () => NOW,
    pageStartedAt: NOW - 100,
    userAgent: setup.ua ?? DESKTOP_UA,
    touchPoints: 0,
    settings: () => settings,
    browser: () => browser,
    nativeTake: () =>
      setup.nativeDelayMs
        ? new Promise((resolve) => setTimeout(() => resolve(answer), setup.nativeDelayMs))
        : Promise.resolve(answer),
    telemetry: (event, payload) => telemetry.push({ event, payload }),
    setTimer: (callback, ms) => setTimeout(callback, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
  return { env, settings, browser, telemetry };
}

const crash = (agoMs: number, kind = 'render_exited', detail?: string, webview = 'main') => ({
  atMs: NOW - agoMs,
  webview,
  kind,
  ...(detail ? { detail } : {}),
});
const scene = (atMs: number, busy: string[] = [], visible = true) => ({
  v: 1,
  at: atMs,
  route: '/chat/1',
  busy,
  visible,
});
const OUTSIDE = 'reason=crashed exit=0xffffffff';
const LINUX = 'reason=crashed exit=0x00000000';

let recovery: CrashRecovery;
beforeEach(() => {
  recovery = new CrashRecovery(memory());
});

describe('the start-up crash decision', () => {
  test.each<[string, Setup, string, Record<string, unknown> | null]>([
    ['a counted record 31 minutes old', { records: [crash(31 * MIN)] }, 'none', null],
    [
      'a desktop crash with eight zeros as exit code',
      { records: [crash(MIN, 'render_exited', LINUX)] },
      'page',
      { kind: 'render_exited', recentCount: 1 },
    ],
    [
      'an outside end with a busy scene',
      { records: [crash(MIN, 'render_exited', OUTSIDE)], blackbox: scene(NOW - MIN - 1000, ['s1']) },
      'home',
      { kind: 'render_exited' },
    ],
    [
      'an outside end that ran out of memory',
      { records: [crash(MIN, 'render_exited', `${OUTSIDE} reason=out_of_memory`)] },
      'page',
      { kind: 'render_exited' },
    ],
    ['a frame record alone', { records: [crash(MIN, 'frame_exited')] }, 'none', null],
    ['a GPU record alone', { records: [crash(MIN, 'gpu_exited')] }, 'none', null],
    ['a record of another web view', { records: [crash(MIN, 'render_exited', LINUX, 'preview')] }, 'none', null],
    [
      'a scene 6 s after the crash does not match',
      { records: [crash(MIN)], blackbox: scene(NOW - MIN + 6000) },
      'page',
      { previous: 'absent' },
    ],
    [
      'a scene 9 minutes before the crash matches',
      { records: [crash(MIN)], blackbox: scene(NOW - 10 * MIN) },
      'page',
      { previous: expect.objectContaining({ route: '/chat/1', trail: [] }) },
    ],
  ])('%s', async (_name, setup, show, sceneFields) => {
    const { env } = environment(setup);
    const decision = await recovery.decide(env);
    expect(decision.show).toBe(show);
    if (sceneFields?.previous === 'absent') expect(decision.scene).not.toHaveProperty('previous');
    else if (sceneFields) expect(decision.scene).toMatchObject(sceneFields);
  });

  test('an outside end with a busy scene goes home, stores the scene and says another program ended the UI', async () => {
    const { env, settings } = environment({
      records: [crash(MIN, 'render_exited', OUTSIDE)],
      blackbox: scene(NOW - MIN, ['s1']),
    });
    expect(await recovery.decide(env)).toMatchObject({ show: 'home', interrupted: true });
    expect(recovery.takeToast()).toBe('killed');
    expect(recovery.takeToast()).toBeNull();
    expect(recovery.currentScene()).toBeNull();
    expect(JSON.parse(settings.data.get(LAST_SCENE_KEY)!)).toMatchObject({ kind: 'render_exited' });
  });

  test.each([
    [['s1'], 'toast', 'reclaimed'],
    [[], 'none', null],
  ])('on a phone, a background reclaim with busy %j gives %s and stores nothing', async (busy, show, toast) => {
    const { env, settings } = environment({
      ua: PHONE_UA,
      records: [crash(MIN, 'render_killed', 'app=background')],
      blackbox: scene(NOW - MIN - 500, busy),
    });
    expect((await recovery.decide(env)).show).toBe(show);
    expect(recovery.takeToast()).toBe(toast);
    expect(settings.data.has(LAST_SCENE_KEY)).toBe(false);
  });

  test('three genuine crashes within the hour count 3 on the third start', async () => {
    // Earlier starts left their times in the history; an outside end is not counted.
    const { env } = environment({
      records: [crash(2 * MIN, 'render_exited', OUTSIDE), crash(MIN)],
      history: [NOW - 50 * MIN, NOW - 20 * MIN, NOW - 70 * MIN],
    });
    const decision = await recovery.decide(env);
    expect(decision.scene?.recentCount).toBe(3);
    // The decision is made once per page load: a later call answers the same.
    expect(await recovery.decide(environment({}).env)).toBe(decision);
  });

  test('the history keeps the last hour of genuine crash times, sorted', async () => {
    const { env, settings } = environment({
      records: [
        crash(MIN),
        crash(2 * MIN, 'render_exited', OUTSIDE),
        crash(3 * MIN, 'render_killed', 'app=background'),
      ],
      history: [NOW - 90 * MIN, NOW - 10 * MIN],
    });
    await recovery.decide(env);
    expect(JSON.parse(settings.data.get(HISTORY_KEY)!)).toEqual([NOW - 10 * MIN, NOW - MIN]);
  });

  test('a boot failure 10 minutes old turns a "home" answer into the crash page', async () => {
    const { env, browser } = environment({
      records: [crash(MIN, 'render_exited', OUTSIDE)],
      bootFailure: { at: NOW - 10 * MIN, errors: ['e1', 2, ...Array.from({ length: 12 }, (_, i) => `x${i}`)] },
    });
    const decision = await recovery.decide(env);
    expect(decision).toMatchObject({
      show: 'page',
      scene: { kind: 'boot_failed', atMs: NOW - 10 * MIN, recentCount: 1 },
    });
    expect(decision.scene?.bootErrors).toHaveLength(10);
    expect(decision.scene?.bootErrors?.[0]).toBe('e1');
    expect(browser.data.has('quorvik.bootFailure')).toBe(false);
    expect(recovery.currentScene()?.kind).toBe('boot_failed');
  });

  test('a boot failure written after this page load started is ignored', async () => {
    const { env } = environment({ bootFailure: { at: NOW, errors: [] } });
    expect((await recovery.decide(env)).show).toBe('none');
  });

  test('a late answer shows nothing but keeps the history and the scene for feedback', async () => {
    vi.useFakeTimers();
    try {
      const { env, settings } = environment({ records: [crash(MIN)], nativeDelayMs: 2_000 });
      const pending = recovery.decide(env);
      await vi.advanceTimersByTimeAsync(1_500);
      expect(await pending).toEqual({ show: 'none' });
      expect(recovery.currentScene()).toBeNull();
      expect(settings.data.has(LAST_SCENE_KEY)).toBe(false);
      await vi.advanceTimersByTimeAsync(600);
      expect(JSON.parse(settings.data.get(HISTORY_KEY)!)).toEqual([NOW - MIN]);
      expect(readLastCrashScene(NOW, env)).toMatchObject({ kind: 'render_exited', atMs: NOW - MIN });
      expect(recovery.currentScene()).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  test('telemetry, the pending page, its listeners and lastCrashAt', async () => {
    const { env, telemetry } = environment({ records: [crash(MIN), crash(2 * MIN, 'gpu_exited', undefined, 'gpu')] });
    const seen: (string | undefined)[] = [];
    recovery.subscribe(() => seen.push(recovery.currentScene()?.kind));
    await recovery.decide(env);
    expect(telemetry).toEqual([
      { event: 'app.webview_crash', payload: { kind: 'render_exited', webview: 'main' } },
      { event: 'app.webview_crash', payload: { kind: 'gpu_exited', webview: 'other' } },
    ]);
    expect(recovery.lastCrashAt(NOW)).toBe(NOW - MIN);
    expect(recovery.lastCrashAt(NOW + 30 * MIN)).toBeUndefined();
    recovery.dismissScene();
    expect(seen).toEqual(['render_exited', undefined]);
  });
});

describe('the stored scene for feedback', () => {
  test('is offered for 7 days until reported', () => {
    const settings = memory({ [LAST_SCENE_KEY]: JSON.stringify({ atMs: NOW, kind: 'render_exited', recentCount: 1 }) });
    const env = { settings: () => settings };
    expect(readLastCrashScene(NOW + 6 * 24 * 60 * MIN, env)).toMatchObject({ atMs: NOW });
    expect(readLastCrashScene(NOW + 7 * 24 * 60 * MIN, env)).toBeNull();
    markCrashSceneReported(NOW - 1, env);
    expect(readLastCrashScene(NOW, env)).not.toBeNull();
    markCrashSceneReported(NOW, env);
    expect(readLastCrashScene(NOW, env)).toBeNull();
  });

  test('the crash recovery answers and marks the scene its settings storage keeps', () => {
    const settings = memory({ [LAST_SCENE_KEY]: JSON.stringify({ atMs: NOW, kind: 'render_exited', recentCount: 1 }) });
    const kept = new CrashRecovery(settings);
    expect(kept.lastScene(NOW + MIN)).toMatchObject({ atMs: NOW });
    kept.markSceneReported(NOW);
    expect(kept.lastScene(NOW + MIN)).toBeNull();
    expect(readLastCrashScene(NOW + MIN, { settings: () => settings })).toBeNull();
  });

  test('bad JSON reads as nothing', () => {
    expect(readLastCrashScene(NOW, { settings: () => memory({ [LAST_SCENE_KEY]: '{' }) })).toBeNull();
  });
});

describe('platform helpers', () => {
  test.each([
    ['Mozilla/5.0 (Linux; Android 14)', 0, 'android'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_4_1 like Mac OS X)', 0, 'ios'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 5, 'ios'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 0, undefined],
    [DESKTOP_UA, 0, undefined],
  ])('detectMobilePlatform(%s, %i)', (ua, touch, platform) => {
    expect(detectMobilePlatform(ua, touch)).toBe(platform);
  });

  test('applyPlatformAttributes marks phones only', () => {
    const root = document.documentElement;
    applyPlatformAttributes('android', 'mobile', 'phone');
    expect([root.dataset.platform, root.dataset.family]).toEqual(['android', 'mobile']);
    applyPlatformAttributes('ios', 'mobile', 'tablet');
    expect([root.dataset.platform, root.dataset.family]).toEqual(['ios', undefined]);
    applyPlatformAttributes('linux', 'desktop', 'desktop');
    expect([root.dataset.platform, root.dataset.family]).toEqual([undefined, undefined]);
  });
});
