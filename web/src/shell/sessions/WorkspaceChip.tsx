/** The workspace selector of the composer and the chat header: shows, switches or creates the workspace. */
import { useState } from 'react';
import { useNavigate } from '@tanstack/react-router';
import type { Workspace } from '../../core/workspace/workspaces';
import { getCapabilities } from '../../core/host/nativeHost';
import { useActiveComputer, useServices } from '../../view/services/ServicesProvider';
import { canPickWorkspace } from '../scaffold/canPickWorkspace';
import { Menu, type MenuEntry } from '../ui/Menu';
import { showToast } from '../ui/toast';
import { useT } from '../ui/useT';
import { workspaceDisplayName } from './listModel';

export interface WorkspaceChipProps {
  workspace: Workspace | null;
  workspaces: readonly Workspace[];
  currentId: string;
  /** A conversation that sent its first message keeps its workspace. */
  bound: boolean;
  loading?: boolean;
  onSwitch: (id: string) => void;
  /** The chat header's switcher adds "Workspace details…", which shows the workspace panel. */
  onDetails?: () => void;
  /**
   * Given, the chip chooses which conversations a list shows (scoping mode): "All sessions", or one
   * workspace through `onSwitch`. `scopeAll` says that all are shown.
   */
  onScopeAll?: () => void;
  scopeAll?: boolean;
}

/** The chip's label, accessible label and tooltip for its state. */
export function workspaceChipTexts(
  t: (key: string, params?: Record<string, unknown>) => string,
  props: Pick<WorkspaceChipProps, 'workspace' | 'bound' | 'loading'> & { scoping?: boolean; all?: boolean },
) {
  const { workspace, bound, loading, scoping = false, all = false } = props;
  if (all)
    return {
      label: t('shell:chip.allSessions'),
      aria: t('shell:chip.allAria'),
      tip: t('shell:chip.allTip'),
      warn: false,
    };
  if (loading && !workspace)
    return {
      label: t('shell:chip.loading'),
      aria: t('shell:chip.loadingAria'),
      tip: t('shell:chip.loadingAria'),
      warn: false,
    };
  if (!workspace)
    return { label: t('shell:chip.select'), aria: t('shell:chip.select'), tip: t('shell:chip.noneTip'), warn: true };
  const name = workspaceDisplayName(workspace);
  const roots = workspace.roots.map((r) => r.path).join('\n');
  return {
    label: name,
    aria: t(bound ? 'shell:chip.boundAria' : 'shell:chip.switchAria', { name }),
    tip: `${t(bound ? 'shell:chip.boundTip' : scoping ? 'shell:chip.scopeTip' : 'shell:chip.newTip')}\n${roots}`,
    warn: false,
  };
}

export function WorkspaceChip({
  workspace,
  workspaces,
  currentId,
  bound,
  loading,
  onSwitch,
  onDetails,
  onScopeAll,
  scopeAll = false,
}: WorkspaceChipProps) {
  const { t } = useT();
  const navigate = useNavigate();
  const computer = useActiveComputer();
  const { workspacePicker } = useServices();
  const [picking, setPicking] = useState(false);
  const scoping = !!onScopeAll;
  const all = scoping && scopeAll;
  const texts = workspaceChipTexts(t, { workspace, bound, loading: !!loading, scoping, all });

  const create = async () => {
    setPicking(true);
    try {
      const created = await workspacePicker.pickAndCreateWorkspace('');
      if (created) {
        onSwitch(created.id);
        showToast('ok', t('shell:chip.switched', { name: workspaceDisplayName(created) }), {
          description: created.roots[0]?.path ?? '',
        });
      }
    } catch (error) {
      showToast('danger', error instanceof Error && error.message ? error.message : t('shell:chip.createFailed'));
    } finally {
      setPicking(false);
    }
  };

  const details: MenuEntry[] =
    onDetails && workspace
      ? [{ label: t('shell:chip.details'), testId: 'workspace-chip-details', onSelect: onDetails }]
      : [];
  const entries: MenuEntry[] = bound
    ? [
        { kind: 'label', label: t('shell:chip.boundCaption') },
        {
          label: workspace ? workspaceDisplayName(workspace) : t('shell:chip.unassigned'),
          checked: true,
          onSelect: () => undefined,
        },
        { kind: 'label', label: t('shell:chip.boundNote') },
        ...(details.length ? [{ kind: 'separator' as const }, ...details] : []),
      ]
    : [
        ...(scoping
          ? [
              { kind: 'label' as const, label: t('shell:chip.scopeCaption') },
              {
                label: t('shell:chip.allSessions'),
                checked: all,
                testId: 'workspace-chip-all',
                onSelect: () => onScopeAll?.(),
              },
            ]
          : []),
        ...(workspaces.length > 0
          ? [{ kind: 'label' as const, label: t(scoping ? 'shell:chip.oneWorkspace' : 'shell:chip.newGoesTo') }]
          : []),
        ...workspaces.map((w) => ({
          label: workspaceDisplayName(w) + (w.roots.length > 1 ? ` (${w.roots.length})` : ''),
          checked: w.id === currentId && !all,
          testId: `workspace-chip-${w.id}`,
          onSelect: () => {
            if (scoping || w.id !== currentId) onSwitch(w.id);
          },
        })),
        { kind: 'separator' as const },
        ...(canPickWorkspace(getCapabilities(), computer)
          ? [
              {
                label: picking ? t('shell:chip.choosing') : t('shell:chip.newWorkspace'),
                disabled: picking,
                onSelect: () => void create(),
              },
            ]
          : []),
        ...details,
        {
          label: t('shell:chip.manage'),
          onSelect: () => void navigate({ to: '/settings', search: { tab: 'workspaces' } }),
        },
      ];

  return (
    <div title={texts.tip} data-testid="workspace-chip" data-bound={bound ? 'true' : undefined}>
      <Menu
        label={texts.aria}
        align="start"
        testId="workspace-chip-button"
        trigger={
          <span
            className={`flex max-w-56 items-center gap-1 truncate px-1 text-xs ${texts.warn ? 'text-amber-600 dark:text-amber-400' : ''}`}
          >
            <span aria-hidden>▤</span>
            {texts.label}
          </span>
        }
        entries={entries}
      />
    </div>
  );
}
