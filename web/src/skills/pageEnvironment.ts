/**
 * What the skills page needs from the rest of the app: the tool-group switches, the platform the
 * groups are offered on, and whether the service's Agent mode is on. The composition root builds
 * it (`ViewServices.skillsPage`); the page reads it through the services provider.
 */
import { getCapabilities } from '../core/host/nativeHost';
import type { PlatformFacts, ToolGroupState } from '../agent/tools/registry';
import type { SkillDownloads } from './webImport';

export interface SkillsPageEnvironment {
  toolGroups: ToolGroupState;
  platform(): PlatformFacts;
  /** Whether the service's Agent mode is on; the page shows a notice when it is off. */
  agentEnabled(): Promise<boolean>;
  /** How the import dialog's downloads are tried again. */
  downloads: SkillDownloads;
}

/** This device's platform as the tool groups are offered on it. */
export function localSkillsPlatform(): PlatformFacts {
  const caps = getCapabilities();
  const family = caps.family === 'mobile' || caps.family === 'web' ? caps.family : 'desktop';
  return { family, capabilities: caps as unknown as Record<string, boolean | undefined> };
}
