import { capabilitiesStore } from '../src/core/host/nativeHost';
import { WEB_CAPABILITIES } from '../src/core/host/capabilities';

// Read now: in the node environment test/noPage.ts, loaded next, makes the page's globals traps.
const page = typeof window !== 'undefined';

// jsdom has no canvas; modules that draw treat a missing context as "cannot measure".
if (typeof HTMLCanvasElement !== 'undefined')
  HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;

// `findBy…` and `waitFor` give up after one second by default. On two loaded cores a worker can
// stall for longer than that between a click and the render it causes (a form opened after a
// store read ran past it in CI); five seconds still fails a case that never renders well before
// the test's own timeout. Tests in node have no use for the library.
if (page) (await import('@testing-library/dom')).configure({ asyncUtilTimeout: 5_000 });

// Every test starts with no native host, the web capabilities, and in the page with empty local
// storage. The application host and the event listeners belong to the shell's internals object,
// so the one a test installs comes with fresh ones.
beforeEach(() => {
  if (page) {
    localStorage.clear();
    delete (window as unknown as Record<string, unknown>).__QUORVIK_INTERNALS__;
  }
  capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES } });
});
