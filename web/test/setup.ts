import { _resetEventsForTest } from '../src/core/shell/events';
import { _resetQuitForTest } from '../src/core/shell/quit';
import { _resetHostForTest } from '../src/core/host/nativeHost';
import { _resetCallNativeForTest } from '../src/core/host/callNative';
import { _resetNotificationsForTest } from '../src/core/host/notifications';
import { _resetModelFetchCounterForTest } from '../src/core/host/modelFetch';
import { configure } from '@testing-library/dom';

// jsdom has no canvas; modules that draw treat a missing context as "cannot measure".
if (typeof HTMLCanvasElement !== 'undefined')
  HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;

// `findBy…` and `waitFor` give up after one second by default. On two loaded cores a worker can
// stall for longer than that between a click and the render it causes (a form opened after a
// store read ran past it in CI); five seconds still fails a case that never renders well before
// the test's own timeout.
configure({ asyncUtilTimeout: 5_000 });

// Every test starts with empty local storage, no native host and fresh page-wide state.
// Files that run in the node environment (no page) have none of it.
beforeEach(() => {
  if (typeof window === 'undefined') return;
  localStorage.clear();
  delete (window as unknown as Record<string, unknown>).__QUORVIK_INTERNALS__;
  _resetEventsForTest();
  _resetQuitForTest();
  _resetHostForTest();
  _resetCallNativeForTest();
  _resetNotificationsForTest();
  _resetModelFetchCounterForTest();
});
