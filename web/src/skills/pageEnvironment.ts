/**
 * What the skills page needs from the rest of the app: the tool-group switches, the platform the
 * groups are offered on, and whether the service's Agent mode is on. The app installs the real parts at start-up.
 */
import { getCapabilities } from '../core/host/nativeHost';
import { ToolGroupState, type PlatformFacts } from '../agent/tools/registry';

export interface SkillsPageEnvironment {
  toolGroups: ToolGroupState;
  platform(): PlatformFacts;
  /** Whether the service's Agent mode is on; the page shows a notice when it is off. */
  agentEnabled(): Promise<boolean>;
}

function localPlatform(): PlatformFacts {
  const caps = getCapabilities();
  const family = caps.family === 'mobile' || caps.family === 'web' ? caps.family : 'desktop';
  return { family, capabilities: caps as unknown as Record<string, boolean | undefined> };
}

const fallback = (): SkillsPageEnvironment => ({
  toolGroups: new ToolGroupState(),
  platform: localPlatform,
  agentEnabled: async () => true,
});

let environment: SkillsPageEnvironment = fallback();

export const skillsPageEnvironment = (): SkillsPageEnvironment => environment;

/** Replaces parts of the environment; null puts the fallback back. */
export function installSkillsPageEnvironment(parts: Partial<SkillsPageEnvironment> | null): void {
  environment = parts ? { ...environment, ...parts } : fallback();
}
