import { installRemoteAutomationHook } from './automation';
import { idleRemoteMode } from './testing/idleRemoteMode';
import { installInternals, removeInternals } from '@/core/shell/testing/internals';

// Remote mode must never be reachable from page scripts of an app a person uses.
describe('remote mode for the page driver', () => {
  afterEach(() => {
    removeInternals();
    delete (window as { __qvRemote?: unknown }).__qvRemote;
  });

  test.each([
    ['outside the application', undefined],
    ['in the application', false],
    ['under automation', true],
  ])('%s', (_name, automation) => {
    if (automation !== undefined) installInternals('key').automation = automation;
    const remoteMode = idleRemoteMode();
    installRemoteAutomationHook(() => remoteMode);
    const hook = (window as { __qvRemote?: { state(): unknown } }).__qvRemote;
    if (automation === true) expect(hook?.state()).toEqual({ mode: 'local', phase: null, notices: [] });
    else expect(hook).toBeUndefined();
  });
});
