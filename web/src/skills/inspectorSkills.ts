/**
 * The skills sections of the workspace inspection: the project skills of a workspace's roots with
 * the switches this workspace has for them, and how many installed skills are on.
 */
import type { SkillsReading } from '../agent/inspect/inspector';
import { localBridge } from '../core/bridge/bridge';
import { scanProjectSkills, type ProjectSkillPrefs } from './projectSkills';
import type { SkillsStore } from './store';

export async function inspectProjectSkills(
  prefs: ProjectSkillPrefs,
  roots: { path: string }[],
  workspaceId: string,
): Promise<SkillsReading> {
  await prefs.load();
  const scan = await scanProjectSkills({ roots }, localBridge);
  return {
    project: prefs.apply(workspaceId, scan.skills).map((skill) => ({
      id: skill.id,
      name: skill.frontmatter.title || skill.frontmatter.name,
      root: skill.projectRoot ?? '',
      enabled: skill.enabled,
    })),
    shadowed: scan.shadowed.map(({ id, root, shadowedBy }) => ({ id, root, shadowedBy })),
    errors: scan.errors.map(({ path, message }) => ({ path, reason: message })),
  };
}

/** Reads the skills store afresh, so a skill installed or switched since start-up counts. */
export async function installedSkillsEnabled(store: SkillsStore): Promise<number> {
  await store.reload();
  return (await store.listEnabled()).length;
}
