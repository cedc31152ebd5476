import { describe, expect, it, vi } from 'vitest';
import { registerSidePaneBody, registeredSidePaneKinds, sidePaneBody, subscribeSidePaneBodies } from './paneBodies';

describe('side pane body registry', () => {
  it('offers registered kinds in the fixed order and removes only the body it registered', () => {
    const Terminal = () => null;
    const Files = () => null;
    const OtherFiles = () => null;
    const listener = vi.fn();
    const unsubscribe = subscribeSidePaneBodies(listener);
    const removeTerminal = registerSidePaneBody('terminal', Terminal);
    const removeFiles = registerSidePaneBody('files', Files);
    expect(registeredSidePaneKinds()).toEqual(['files', 'terminal']);
    const before = registeredSidePaneKinds();
    expect(registeredSidePaneKinds()).toBe(before);

    const removeOther = registerSidePaneBody('files', OtherFiles);
    removeFiles();
    expect(sidePaneBody('files')).toBe(OtherFiles);
    removeOther();
    removeTerminal();
    expect(registeredSidePaneKinds()).toEqual([]);
    expect(listener).toHaveBeenCalledTimes(5);
    unsubscribe();
  });
});
