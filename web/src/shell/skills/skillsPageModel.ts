/** The skills page's decisions that need no React: tabs, rows, the collapsed manual preview. */
import { isBundledSkillId } from '../../skills/catalog';
import type { InstalledSkill } from '../../skills/store';
import { isGroupAvailable, TOOL_GROUPS, type PlatformFacts, type ToolGroup } from '../../agent/tools/registry';

export type SkillsTab = 'mine' | 'tools' | 'manuals';
export const SKILLS_TABS: readonly SkillsTab[] = ['mine', 'tools', 'manuals'];

export interface SkillsSearch {
  view?: string;
  tab?: SkillsTab;
  item?: string;
}

export function parseSkillsSearch(search: Record<string, unknown>): SkillsSearch {
  const out: SkillsSearch = {};
  if (typeof search.view === 'string') out.view = search.view;
  if (typeof search.tab === 'string' && (SKILLS_TABS as readonly string[]).includes(search.tab))
    out.tab = search.tab as SkillsTab;
  if (typeof search.item === 'string' && search.item) out.item = search.item;
  return out;
}

/** The tab an item belongs to when the route names none. */
export function defaultSkillsTab(item: string | undefined): SkillsTab {
  if (!item) return 'mine';
  if (item === 'env' || item.startsWith('group:')) return 'tools';
  if (item.startsWith('skill:') && isBundledSkillId(item.slice('skill:'.length))) return 'manuals';
  return 'mine';
}

/** The project folder a project skill comes from: the first two segments of its folder path. */
export function projectFolderBadge(skill: InstalledSkill): string {
  return (skill.dirPath ?? '').split('/').slice(0, 2).join('/');
}

/** A project skill is out of effect while an enabled local skill has its id. */
export function isShadowed(project: InstalledSkill, installed: readonly InstalledSkill[]): boolean {
  return installed.some((skill) => skill.id === project.id && skill.origin !== 'project' && skill.enabled);
}

export interface SkillsLists {
  project: InstalledSkill[];
  custom: InstalledSkill[];
  builtin: InstalledSkill[];
  baseGroups: ToolGroup[];
  optionalGroups: ToolGroup[];
}

export function skillsLists(
  installed: readonly InstalledSkill[],
  project: readonly InstalledSkill[],
  platform: PlatformFacts,
): SkillsLists {
  const available = TOOL_GROUPS.filter((group) => isGroupAvailable(group.id, platform));
  return {
    project: [...project],
    custom: installed.filter((skill) => skill.origin !== 'bundled' && !isBundledSkillId(skill.id)),
    builtin: installed.filter((skill) => skill.origin === 'bundled'),
    baseGroups: available.filter((group) => group.category === 'base'),
    optionalGroups: available.filter((group) => group.category !== 'base'),
  };
}

/** The row items of a tab, in their order. */
export function tabItems(tab: SkillsTab, lists: SkillsLists): string[] {
  if (tab === 'tools')
    return [
      'env',
      ...lists.baseGroups.map((g) => `group:${g.id}`),
      ...lists.optionalGroups.map((g) => `group:${g.id}`),
    ];
  if (tab === 'manuals') return lists.builtin.map((s) => `skill:${s.id}`);
  return [...lists.project.map((s) => `project:${s.id}`), ...lists.custom.map((s) => `skill:${s.id}`)];
}

export const MANUAL_COLLAPSE_CHARS = 1200;

/**
 * The collapsed manual: whole lines, stopping after a blank line outside a code fence once 2400
 * characters were taken, or after any line outside a fence once 9600 were.
 */
export function clipManualPreview(body: string): string {
  const lines = body.split('\n');
  const taken: string[] = [];
  let size = 0;
  let fence: string | null = null;
  for (const line of lines) {
    taken.push(line);
    size += line.length + 1;
    const marker = /^(```|~~~)/.exec(line)?.[1];
    if (marker) {
      if (fence === null) fence = marker;
      else if (fence === marker) fence = null;
      continue;
    }
    if (fence !== null) continue;
    if ((size >= 2400 && line.trim() === '') || size >= 9600) break;
  }
  return taken.join('\n').replace(/\n+$/, '');
}

/** Tools whose version text says they are missing: phones leave them out. */
export function isMissingTool(version: string): boolean {
  return /was not found|not recognized|command not found/i.test(version);
}
