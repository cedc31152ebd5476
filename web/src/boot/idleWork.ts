/**
 * The start-up's deferred work. The markdown renderer's code loads at the first idle moment, so
 * the first conversation opened does not wait for it; running it over a sample (which has the
 * engine compile its hot paths) and the code grammars wait for the user's first key or click,
 * since only an action of the user opens a conversation or asks for an answer. Warmed, the
 * renderer and its code worker hold about 35 MB that a page left alone after start-up never uses.
 */
import { afterFirstInput } from '../core/page/afterFirstInput';
import { runWhenIdle } from '../core/page/runWhenIdle';

export interface IdleWork {
  preloadMarkdownRenderer(): void;
  warmMarkdownRenderer(): void;
  preloadLazyPages(): void;
  prewarmHighlighter(): void;
  installTelemetry(): void;
}

export interface IdleTiming {
  /** Runs the callback once the page is idle, at the latest after `timeoutMs`. */
  whenIdle(callback: () => void, timeoutMs: number): void;
  /** Runs the callback on the user's first key or pointer press. */
  afterFirstInput(callback: () => void): void;
}

const pageTiming: IdleTiming = {
  whenIdle: runWhenIdle,
  afterFirstInput: (callback) => void afterFirstInput(callback),
};

export function scheduleIdleWork(work: IdleWork, timing: IdleTiming = pageTiming): void {
  timing.whenIdle(work.preloadMarkdownRenderer, 1500);
  timing.whenIdle(work.preloadLazyPages, 3000);
  timing.afterFirstInput(() => timing.whenIdle(work.warmMarkdownRenderer, 1500));
  timing.afterFirstInput(() => timing.whenIdle(work.prewarmHighlighter, 15000));
  timing.whenIdle(() => {
    try {
      work.installTelemetry();
    } catch {
      // telemetry is optional
    }
  }, 5000);
}
