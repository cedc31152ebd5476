/** The skills a turn may list: the enabled installed skills and the workspace's project skills. */
import type { AgentWorkspace } from '../agent/turn/workspace';
import type { InstalledSkill as PromptInstalledSkill } from '../agent/prompt/systemPrompt';
import { localBridge } from '../core/bridge/bridge';
import { emptyProjectScan, mergeProjectSkills, scanProjectSkills } from './projectSkills';
import type { SkillsServices } from './services';
import type { InstalledSkill } from './store';

function promptSkill(skill: InstalledSkill): PromptInstalledSkill {
  const out: PromptInstalledSkill = { id: skill.id, description: skill.frontmatter.description };
  if (skill.frontmatter.title) out.title = skill.frontmatter.title;
  if (skill.frontmatter.whenToUse) out.whenToUse = skill.frontmatter.whenToUse;
  if (skill.manualPath) out.manualPath = skill.manualPath;
  if (skill.manualOnly) out.manualOnly = true;
  if (skill.frontmatter.paths?.length) out.paths = [...skill.frontmatter.paths];
  return out;
}

/**
 * Installed skills win over project skills of the same id; a switched-off installed skill is
 * left out before the merge, so a project skill of that id takes its place.
 */
export async function loadSkillsForTurn(
  skills: Pick<SkillsServices, 'installed' | 'projectPrefs'>,
  workspace: AgentWorkspace | null,
): Promise<PromptInstalledSkill[]> {
  const installed = await skills.installed.listEnabled().catch(() => [] as InstalledSkill[]);
  let project: InstalledSkill[] = [];
  if (workspace?.roots.length) {
    await skills.projectPrefs.load();
    const scan = await scanProjectSkills(workspace, localBridge).catch(emptyProjectScan);
    project = skills.projectPrefs.apply(workspace.id, scan.skills).filter((skill) => skill.enabled);
  }
  return mergeProjectSkills(installed, project).map(promptSkill);
}

/** The skill ids an Agent preset may select: every installed skill, then the workspace's project skills. */
export async function selectableSkillIds(
  skills: Pick<SkillsServices, 'installed'>,
  workspace: AgentWorkspace | null,
): Promise<string[]> {
  const installed = (await skills.installed.load()).skills.map((skill) => skill.id);
  const project = workspace?.roots.length
    ? (await scanProjectSkills(workspace, localBridge).catch(emptyProjectScan)).skills.map((skill) => skill.id)
    : [];
  return [...new Set([...installed, ...project])];
}
