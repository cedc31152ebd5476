/**
 * Skill lookups for the screens: display texts, the installed skills as React state, and the
 * project skills of a workspace (the services' scans, shared by every caller).
 */
import { useEffect, useState, useSyncExternalStore } from 'react';
import { bundledSkill } from '../../skills/catalog';
import { emptyProjectScan, type ProjectSkillScan } from '../../skills/projectSkills';
import type { InstalledSkill } from '../../skills/store';
import { useServices } from '../../view/services/ServicesProvider';

export type Translate = (key: string) => string;

/** The title and summary a screen shows: a built-in skill's catalogue texts, else its front matter. */
export function skillDisplayText(skill: InstalledSkill, translate: Translate): { title: string; summary: string } {
  const bundled = skill.origin === 'bundled' ? bundledSkill(skill.id) : undefined;
  if (bundled) return { title: translate(bundled.ui.titleKey), summary: translate(bundled.ui.summaryKey) };
  return { title: skill.frontmatter.title?.trim() || skill.id, summary: skill.frontmatter.description ?? '' };
}

/** The store's list (empty until it has loaded), refreshed once on mount. */
export function useInstalledSkills(): InstalledSkill[] {
  const { installed } = useServices().skills;
  const list = useSyncExternalStore(installed.subscribe, installed.snapshot, installed.snapshot);
  useEffect(() => {
    installed.load().catch(() => undefined);
  }, [installed]);
  return list;
}

// ---- project skills per workspace -------------------------------------------------------------

/** The workspace's project skills; rescans when the window gains focus and when the switches change. */
export function useWorkspaceProjectSkills(
  roots: readonly string[],
  workspaceId: string,
): ProjectSkillScan & { ready: boolean } {
  const { projectScans } = useServices().skills;
  const key = [workspaceId, ...roots].join('\n');
  const [, setTick] = useState(0);
  useEffect(() => {
    let live = true;
    const refresh = () =>
      void projectScans.load(roots, workspaceId).then(() => {
        if (live) setTick((n) => n + 1);
      });
    const onFocus = () => {
      projectScans.forget(roots, workspaceId);
      refresh();
    };
    const off = projectScans.subscribe(refresh);
    window.addEventListener('focus', onFocus);
    refresh();
    return () => {
      live = false;
      off();
      window.removeEventListener('focus', onFocus);
    };
    // `key` stands for the roots and the workspace id.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, projectScans]);
  const result = projectScans.result(roots, workspaceId);
  return { ...(result ?? emptyProjectScan()), ready: !!result };
}
