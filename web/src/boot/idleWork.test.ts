/** What start-up defers: which work a page left alone gets, and which waits for the user. */
import { afterFirstInput } from '../core/page/afterFirstInput';
import { scheduleIdleWork, type IdleTiming, type IdleWork } from './idleWork';

/** The page's real first-input hook on a private target, and idle periods run by hand. */
function rig() {
  const target = new EventTarget();
  const idle: Array<{ run: () => void; timeoutMs: number }> = [];
  const timing: IdleTiming = {
    whenIdle: (run, timeoutMs) => void idle.push({ run, timeoutMs }),
    afterFirstInput: (callback) => void afterFirstInput(callback, target),
  };
  const ran: string[] = [];
  const work: IdleWork = {
    preloadMarkdownRenderer: () => void ran.push('markdown code'),
    warmMarkdownRenderer: () => void ran.push('markdown warm'),
    preloadLazyPages: () => void ran.push('lazy pages'),
    prewarmHighlighter: () => void ran.push('grammars'),
    installTelemetry: () => {
      ran.push('telemetry');
      throw new Error('no telemetry here');
    },
  };
  const idlePeriods = () => {
    while (idle.length > 0) idle.shift()!.run();
  };
  return { target, timing, work, ran, idlePeriods };
}

describe('the idle work after start-up', () => {
  test("a page left alone loads the renderer's code, but neither warms it nor loads the grammars", () => {
    const { timing, work, ran, idlePeriods } = rig();
    scheduleIdleWork(work, timing);
    // A failing telemetry install stays inside its idle period.
    expect(idlePeriods).not.toThrow();
    expect(ran.sort()).toEqual(['lazy pages', 'markdown code', 'telemetry']);
  });

  test.each(['keydown', 'pointerdown'])(
    'the first %s warms the renderer and loads the grammars, once, when idle',
    (type) => {
      const { target, timing, work, ran, idlePeriods } = rig();
      scheduleIdleWork(work, timing);
      idlePeriods();
      ran.length = 0;
      target.dispatchEvent(new Event(type));
      expect(ran).toEqual([]);
      idlePeriods();
      expect(ran.sort()).toEqual(['grammars', 'markdown warm']);
      target.dispatchEvent(new Event(type));
      idlePeriods();
      expect(ran.sort()).toEqual(['grammars', 'markdown warm']);
    },
  );
});
