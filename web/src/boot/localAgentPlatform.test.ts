import { isGroupAvailable, resolveLocalToolNames, ToolGroupState } from '../agent/tools/registry';
import { platformFacts } from './platformFacts';

describe('the platform facts given to the loop', () => {
  test.each([
    [true, true],
    [false, false],
  ])('with the service gateways switch %s, the gateway group is offered: %s', (enabled, offered) => {
    const facts = platformFacts(() => enabled);
    expect(isGroupAvailable('gateway', facts)).toBe(offered);
    // The switch belongs to the gateway group alone.
    expect(isGroupAvailable('web', facts)).toBe(true);
  });

  test('the tools of a turn follow the service switch as it stands when the turn asks, with the user switch on', () => {
    let enabled = true;
    const facts = platformFacts(() => enabled);
    const state = new ToolGroupState();
    expect(resolveLocalToolNames(undefined, state, facts)).toContain('gateway_manage');
    enabled = false;
    const off = resolveLocalToolNames(undefined, state, facts);
    expect(off).not.toContain('gateway_manage');
    expect(off).toContain('search_web');
    expect(state.isGroupEnabled('gateway')).toBe(true);
  });
});
