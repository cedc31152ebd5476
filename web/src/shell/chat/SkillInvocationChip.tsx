/** The chip of a message that named a skill, with a card about the skill as it stands now. */
import { useNavigate } from '@tanstack/react-router';
import { Sparkles } from 'lucide-react';
import { useContext, useEffect, useRef, useState } from 'react';
import type { InstalledSkill } from '../../skills/store';
import { filesStore } from '../../view/files/filesStore';
import { skillDisplayText, useInstalledSkills, useWorkspaceProjectSkills } from '../skills/useProjectSkills';
import { copyText } from '../ui/copyText';
import { useT } from '../ui/useT';
import { ChatWorkspace } from './chatWorkspace';

const OPEN_DELAY_MS = 300;
const CLOSE_DELAY_MS = 150;
const NO_ROOTS: string[] = [];

interface Found {
  skill: InstalledSkill;
  project: boolean;
}

/** The skill among the installed ones, else among the workspace's project skills. */
function useNamedSkill(id: string): Found | null {
  const workspace = useContext(ChatWorkspace);
  const installed = useInstalledSkills();
  const project = useWorkspaceProjectSkills(workspace?.roots ?? NO_ROOTS, workspace?.id ?? '');
  const local = installed.find((skill) => skill.id === id);
  if (local) return { skill: local, project: false };
  const fromRepo = project.skills.find((skill) => skill.id === id);
  return fromRepo ? { skill: fromRepo, project: true } : null;
}

export function SkillInvocationCard({
  id,
  title,
  found,
  onDone,
}: {
  id: string;
  title: string;
  found: Found | null;
  onDone: () => void;
}) {
  const { t } = useT();
  const navigate = useNavigate();
  const workspace = useContext(ChatWorkspace);
  const display = found ? skillDisplayText(found.skill, t) : null;
  const skill = found?.skill;
  const manualOnly = skill ? skill.manualOnly || skill.frontmatter.disableModelInvocation === true : false;
  const canOpen = !!skill && skill.origin !== 'bundled' && !!skill.manualPath;
  const act = (run: () => void) => () => {
    run();
    onDone();
  };
  return (
    <span className="block text-left" data-testid="invocation-card" data-found={found ? 'true' : 'false'}>
      <span className="mb-1 block text-sm font-medium">{display?.title || title}</span>
      {skill ? (
        <span className="block text-xs text-[var(--qv-muted)]" data-testid="invocation-card-parts">
          {t('skills:chip.skill')} ·{' '}
          <span className={skill.enabled ? 'text-emerald-600' : 'text-amber-600'}>
            {skill.enabled ? t('skills:chip.enabled') : t('skills:chip.disabled')}
          </span>{' '}
          · {manualOnly ? t('skills:chip.manualOnly') : t('skills:chip.auto')}
          {found?.project ? ` · ${t('skills:chip.project')}` : ''}
        </span>
      ) : (
        <span className="block text-xs text-amber-600" data-testid="invocation-card-missing">
          {t('skills:chip.missing')}
        </span>
      )}
      {display?.summary && <span className="mt-1 line-clamp-3 block text-xs">{display.summary}</span>}
      <span className="mt-2 flex flex-wrap gap-1">
        {found && (
          <button
            type="button"
            className="qv-btn qv-btn-ghost text-xs"
            data-testid="invocation-card-view"
            onClick={act(
              () =>
                void navigate({
                  to: '/skills',
                  search: { item: `${found.project ? 'project' : 'skill'}:${id}` } as never,
                }),
            )}
          >
            {t('skills:chip.view')}
          </button>
        )}
        {canOpen && (
          <button
            type="button"
            className="qv-btn qv-btn-ghost text-xs"
            data-testid="invocation-card-open"
            onClick={act(() =>
              filesStore.getState().openFile({
                workspacePath: workspace?.root ?? skill.manualPath!.replace(/\/[^/]*$/, ''),
                path: skill.manualPath!,
              }),
            )}
          >
            {t('skills:chip.openManual')}
          </button>
        )}
        <button
          type="button"
          className="qv-btn qv-btn-ghost text-xs"
          data-testid="invocation-card-copy"
          onClick={act(() => void copyText(id))}
        >
          {t('skills:chip.copyId')}
        </button>
      </span>
    </span>
  );
}

/** The inline chip; a click opens the skill's page entry, hovering shows its card. */
export function SkillInvocationChip({ id, title }: { id: string; title: string }) {
  const { t } = useT();
  const navigate = useNavigate();
  const found = useNamedSkill(id);
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const later = (next: boolean) => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setOpen(next), next ? OPEN_DELAY_MS : CLOSE_DELAY_MS);
  };
  const shown = found ? skillDisplayText(found.skill, t).title : title;
  const label = t('skills:chip.named', { title: shown });
  return (
    <span className="relative mb-1 inline-block" onMouseEnter={() => later(true)} onMouseLeave={() => later(false)}>
      <button
        type="button"
        className="qv-chip inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-xs"
        data-testid="invocation-chip"
        data-kind="skill"
        data-id={id}
        aria-label={label}
        title={label}
        onFocus={() => later(true)}
        onBlur={() => later(false)}
        onClick={() =>
          void navigate({
            to: '/skills',
            search: { item: `${found?.project ? 'project' : 'skill'}:${id}` } as never,
          })
        }
      >
        <Sparkles className="size-3" aria-hidden />
        {shown}
      </button>
      {open && (
        <span
          role="tooltip"
          className="absolute right-0 bottom-full z-20 mb-1 w-[18rem] rounded-lg border border-[var(--qv-border)] bg-[var(--qv-surface)] p-2 shadow-lg"
        >
          <SkillInvocationCard id={id} title={title} found={found} onDone={() => setOpen(false)} />
        </span>
      )}
    </span>
  );
}
