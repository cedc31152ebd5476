/**
 * Skill lookups for the screens: display texts, the installed skills as React state, and the
 * project skills of a workspace, scanned once per workspace and shared by every caller.
 */
import { useEffect, useState, useSyncExternalStore } from 'react';
import { bundledSkill } from '../../skills/catalog';
import {
  applyProjectSkillPrefs,
  emptyProjectScan,
  loadProjectSkillPrefs,
  scanProjectSkills,
  subscribeProjectSkillPrefs,
  type ProjectSkillScan,
} from '../../skills/projectSkills';
import {
  installedSkillsSnapshot,
  loadInstalledSkills,
  subscribeInstalledSkills,
  type InstalledSkill,
} from '../../skills/store';

export type Translate = (key: string) => string;

/** The title and summary a screen shows: a built-in skill's catalogue texts, else its front matter. */
export function skillDisplayText(skill: InstalledSkill, translate: Translate): { title: string; summary: string } {
  const bundled = skill.origin === 'bundled' ? bundledSkill(skill.id) : undefined;
  if (bundled) return { title: translate(bundled.ui.titleKey), summary: translate(bundled.ui.summaryKey) };
  return { title: skill.frontmatter.title?.trim() || skill.id, summary: skill.frontmatter.description ?? '' };
}

/** The store's list (empty until it has loaded), refreshed once on mount. */
export function useInstalledSkills(): InstalledSkill[] {
  const list = useSyncExternalStore(subscribeInstalledSkills, installedSkillsSnapshot, installedSkillsSnapshot);
  useEffect(() => {
    loadInstalledSkills().catch(() => undefined);
  }, []);
  return list;
}

// ---- project skills per workspace -------------------------------------------------------------

const results = new Map<string, ProjectSkillScan>();
const running = new Map<string, { generation: number; scan: Promise<ProjectSkillScan> }>();
let generation = 0;
const listeners = new Set<() => void>();
let prefsWatch: (() => void) | null = null;

function watchPrefs(): void {
  if (prefsWatch) return;
  prefsWatch = subscribeProjectSkillPrefs(() => {
    generation += 1;
    for (const listener of [...listeners]) listener();
  });
}

/** One scan per key and preference generation; the result is the project skills filtered through the switches. */
export function loadWorkspaceProjectSkills(roots: readonly string[], workspaceId: string): Promise<ProjectSkillScan> {
  const key = projectKey(roots, workspaceId);
  if (!roots.length) return Promise.resolve(emptyProjectScan());
  const current = running.get(key);
  if (current && current.generation === generation) return current.scan;
  const scan = (async () => {
    await loadProjectSkillPrefs().catch(() => undefined);
    const found = await scanProjectSkills({ roots: roots.map((path) => ({ path })) }).catch(() => emptyProjectScan());
    const result = { ...found, skills: applyProjectSkillPrefs(workspaceId, found.skills) };
    results.set(key, result);
    return result;
  })();
  running.set(key, { generation, scan });
  return scan;
}

const projectKey = (roots: readonly string[], workspaceId: string) => [workspaceId, ...roots].join('\n');

/** Test seam: forget every cached scan. */
export function _resetProjectSkillCache(): void {
  results.clear();
  running.clear();
  generation += 1;
}

/** The workspace's project skills; rescans when the window gains focus and when the switches change. */
export function useWorkspaceProjectSkills(
  roots: readonly string[],
  workspaceId: string,
): ProjectSkillScan & { ready: boolean } {
  const key = projectKey(roots, workspaceId);
  const [, setTick] = useState(0);
  useEffect(() => {
    watchPrefs();
    let live = true;
    const refresh = () =>
      void loadWorkspaceProjectSkills(roots, workspaceId).then(() => {
        if (live) setTick((n) => n + 1);
      });
    const onPrefs = () => refresh();
    const onFocus = () => {
      running.delete(key);
      refresh();
    };
    listeners.add(onPrefs);
    window.addEventListener('focus', onFocus);
    refresh();
    return () => {
      live = false;
      listeners.delete(onPrefs);
      window.removeEventListener('focus', onFocus);
    };
    // `key` stands for the roots and the workspace id.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  const result = roots.length ? results.get(key) : emptyProjectScan();
  return { ...(result ?? emptyProjectScan()), ready: !!result };
}
