/**
 * This device's platform as the tool groups are offered on it, with the service's switches: the
 * agent loop and the skills page read the same facts, so a group the service turns off is neither
 * offered to the model nor shown with a switch that would do nothing.
 */
import type { PlatformFacts } from '../agent/tools/registry';
import { localSkillsPlatform } from '../skills/pageEnvironment';

export function platformFacts(gatewaysEnabled: () => boolean): PlatformFacts {
  return {
    ...localSkillsPlatform(),
    // Groups with a server switch: the service turns gateways off for every client at once.
    serverSwitch: (id) => (id === 'gateway' ? gatewaysEnabled() : undefined),
  };
}
