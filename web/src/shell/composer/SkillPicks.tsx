/** Skills offered as composer picks: naming one puts it into this conversation, manual-only ones included. */
import { Sparkles } from 'lucide-react';
import { useSyncExternalStore } from 'react';
import { rootPaths } from '../../core/workspace/workspaces';
import { useShellServices } from '../useShellServices';
import { skillDisplayText, useInstalledSkills, useWorkspaceProjectSkills } from '../skills/useProjectSkills';
import { Menu, type MenuEntry } from '../ui/Menu';
import { useT } from '../ui/useT';

const NO_ROOTS: string[] = [];

/**
 * The enabled skills of this machine, then the workspace's project skills that none of them hides.
 * Built-in manuals that join every turn on their own are left out; those set to manual use stay.
 */
export function useSkillPickEntries(onPick: (id: string, title: string) => void, workspaceId?: string): MenuEntry[] {
  const { t } = useT();
  const { workspaces } = useShellServices();
  const doc = useSyncExternalStore(workspaces.subscribe, workspaces.doc);
  const workspace = doc.workspaces.find((w) => w.id === (workspaceId || doc.currentId));
  const roots = workspace ? rootPaths(workspace) : NO_ROOTS;
  const installed = useInstalledSkills();
  const project = useWorkspaceProjectSkills(roots, workspace?.id ?? '');
  const local = installed.filter((skill) => skill.enabled && (skill.origin !== 'bundled' || skill.manualOnly));
  const taken = new Set(installed.map((skill) => skill.id));
  const skills = [...local, ...project.skills.filter((skill) => skill.enabled && !taken.has(skill.id))];
  return skills.map((skill) => {
    const { title } = skillDisplayText(skill, t);
    return {
      label: skill.manualOnly ? `${title} (${t('skills:chip.manualOnly')})` : title,
      testId: `composer-pick-skill-${skill.id}`,
      onSelect: () => onPick(skill.id, title),
    };
  });
}

/** The composer's skills menu. */
export function SkillPicks({ entries }: { entries: MenuEntry[] }) {
  const { t } = useT();
  if (!entries.length) return null;
  return (
    <Menu
      label={t('skills:chip.picks')}
      testId="composer-skill-picks"
      align="start"
      trigger={<Sparkles className="size-4" aria-hidden />}
      entries={[{ kind: 'label', label: t('skills:chip.picks') }, ...entries]}
    />
  );
}
