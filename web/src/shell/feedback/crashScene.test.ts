import type { BlackboxScene, CrashScene } from '../../core/crash';
import { crashDuration, crashSceneFacts, crashSceneText } from './crashScene';

const AT = new Date(2026, 2, 4, 9, 5, 7).getTime();

function previous(over: Partial<BlackboxScene> = {}): BlackboxScene {
  return {
    v: 1,
    at: AT - 3_000,
    startedAt: AT - 90 * 60_000,
    route: '/chat/42',
    visible: true,
    busy: ['turn:a', 'turn:b', 'index', 'git', 'mcp'],
    errors: [{ at: '09:04:58', source: 'UI', message: 'boom' }],
    trail: [],
    appVersion: '1.4.2',
    device: 'linux',
    memory: { usedMB: 512, limitMB: 4096 },
    domNodes: 1,
    env: { theme: 'ocean', layout: 'codex', dark: true, glass: false, viewport: '1280x800@1', online: false },
    lastInputAt: AT - 45_000,
    ...over,
  };
}

const facts = (scene: CrashScene) => Object.fromEntries(crashSceneFacts(scene).map((f) => [f.label, f.value]));

describe('crashSceneFacts', () => {
  test('a full scene lists every fact with its values', () => {
    const scene: CrashScene = {
      atMs: AT,
      kind: 'render_killed',
      detail: 'reason=oom model=ThinkPad ram=16GB thermal=serious lowpower=on exit=9',
      beatAgoMs: 25_000,
      recentCount: 3,
      previous: previous(),
    };
    expect(facts(scene)).toEqual({
      Time: '2026-03-04 09:05:07 · UI had been up for 1.5 hours',
      Type: 'The system reclaimed the UI process (render_killed · reason=oom · exit=9)',
      Frequency: '3 times in the last hour',
      'Last heartbeat': '25 seconds before the crash (the UI was already frozen)',
      'Last input': '45 seconds before the crash',
      Page: '/chat/42',
      'Running tasks': 'turn:a, turn:b, index and 2 more',
      Memory: '512 / 4096 MB · 1 DOM node',
      Version: '1.4.2',
      Device: 'ThinkPad · linux · 16GB · thermal=serious · lowpower=on',
      Environment: 'ocean/codex · dark · glass off · 1280x800@1 · offline',
    });
  });

  test('a bare scene has only its time and type; quiet hardware flags are left out', () => {
    const list = crashSceneFacts({ atMs: AT, kind: 'odd', detail: 'thermal=nominal lowpower=off', recentCount: 1 });
    expect(list).toEqual([
      { label: 'Time', value: '2026-03-04 09:05:07' },
      { label: 'Type', value: 'The UI process crashed (odd)' },
    ]);
  });

  test.each([
    ['boot_failed', undefined, 'Startup failed'],
    ['memory_limit', undefined, 'The UI process ran out of memory'],
    ['render_exited', 'reason=out_of_memory', 'The UI process ran out of memory'],
    ['render_unresponsive', undefined, 'The UI froze and was restarted'],
    ['browser_exited', undefined, 'The web view runtime exited'],
    ['render_killed', undefined, 'The system reclaimed the UI process'],
  ])('kind %s (%s) reads "%s"', (kind, detail, text) => {
    const type = facts({ atMs: AT, kind, ...(detail ? { detail } : {}), recentCount: 1 }).Type;
    expect(type).toBe(`${text} (${[kind, detail].filter(Boolean).join(' · ')})`);
  });

  test('idle tasks read "None"; an input after the crash and a 20 s beat are not "frozen"', () => {
    const f = facts({
      atMs: AT,
      kind: 'render_exited',
      beatAgoMs: 20_000,
      recentCount: 1,
      previous: previous({ busy: [], lastInputAt: AT + 5, memory: undefined, domNodes: undefined, route: '' }),
    });
    expect(f['Running tasks']).toBe('None');
    expect(f['Last heartbeat']).toBe('20 seconds before the crash');
    expect(f).not.toHaveProperty('Last input');
    expect(f).not.toHaveProperty('Memory');
    expect(f).not.toHaveProperty('Page');
  });
});

test.each([
  [59_999, '59 seconds'],
  [1_000, '1 second'],
  [60_000, '1 minute'],
  [150_000, '3 minutes'],
  [3_600_000, '1 hour'],
  [5_400_000, '1.5 hours'],
])('crashDuration(%i) is "%s"', (ms, text) => {
  expect(crashDuration(ms)).toBe(text);
});

describe('crashSceneText', () => {
  const trail = Array.from({ length: 200 }, (_, i) => ({ at: AT - (200 - i) * 1000, event: `tap button-${i}` }));
  const scene: CrashScene = { atMs: AT, kind: 'render_exited', recentCount: 1, previous: previous({ trail }) };

  test('lays out facts, errors and trail, dropping the oldest trail lines to fit 2,400 characters', () => {
    const text = crashSceneText(scene);
    expect(text.length).toBeLessThanOrEqual(2_400);
    const lines = text.split('\n');
    expect(lines[0]).toBe('[Crash scene]');
    expect(lines).toContain('Recent errors:');
    expect(lines).toContain('  09:04:58 UI: boom');
    const trailAt = lines.indexOf('Trail:');
    const kept = lines.slice(trailAt + 1);
    // The newest entry survives, the oldest are gone, and no line is cut in half.
    expect(kept[kept.length - 1]).toBe('  09:05:06 tap button-199');
    expect(kept.length).toBeLessThan(200);
    expect(kept[0]).toMatch(/^ {2}\d\d:\d\d:\d\d tap button-\d+$/);
    const first = Number(kept[0]!.split('-').pop());
    expect(first).toBe(200 - kept.length);
    // One more line would not have fit.
    expect(text.length + 1 + `  09:05:06 tap button-${first - 1}`.length).toBeGreaterThan(2_400);
  });

  test('boot errors replace the previous errors and are cut to 400 characters', () => {
    const text = crashSceneText({ atMs: AT, kind: 'boot_failed', recentCount: 1, bootErrors: ['x'.repeat(900)] });
    expect(text).toContain(`Recent errors:\n  ${'x'.repeat(400)}\nTrail:`);
  });

  test('a text too long even without its trail is cut with an ellipsis', () => {
    const text = crashSceneText(scene, 200);
    expect(text.length).toBe(200);
    expect(text.endsWith('…')).toBe(true);
    expect(text).not.toContain('tap button');
  });
});
