/** A workspace of the session tree: toggle, new conversation, and its menu (pin, move, rename, archive). */
import { useState } from 'react';
import { t as translate } from '../../core/i18n/i18n';
import { showToast, toastError } from '../../core/toast';
import { useChangedHookRoots } from '../hooks/useChangedHookRoots';
import { useShellServices } from '../useShellServices';
import type { WorkspaceServices } from '../services';
import { ContextMenu, Menu, useContextMenu, type MenuEntry } from '../ui/Menu';
import { useT } from '../ui/useT';
import { defaultNewChatWorkspace, workspaceDisplayName, type PanelWorkspace, type SessionListItem } from './listModel';

export const WORKSPACE_NAME_MAX = 24;

export interface WorkspaceRowProps {
  workspace: PanelWorkspace;
  count: number;
  expanded: boolean;
  current: boolean;
  running: number;
  archived: boolean;
  compact: boolean;
  /** Manual order and no filter: the moves are offered; each is possible when the neighbour shares the pinned state. */
  moves?: { up: boolean; down: boolean };
  onToggle: () => void;
  onNew: () => void;
}

/** The one place that checks for running sessions before a workspace is archived. */
export async function archiveWorkspaceChecked(
  services: WorkspaceServices,
  workspace: PanelWorkspace,
  sessions: readonly SessionListItem[],
  doc: { workspaces: readonly PanelWorkspace[]; currentId: string },
): Promise<void> {
  const running = sessions.some((s) => s.running && (s.workspaceId || doc.currentId) === workspace.id);
  if (running) {
    showToast('warn', translate('shell:workspaceRow.stillRunning'), {
      description: translate('shell:workspaceRow.stillRunningHint'),
    });
    return;
  }
  const others = doc.workspaces.filter((w) => w.id !== workspace.id);
  const next = defaultNewChatWorkspace(
    others,
    '',
    sessions.filter((s) => s.workspaceId !== workspace.id),
  );
  try {
    await services.setArchived(workspace.id, true, next ? { nextCurrentId: next } : {});
    showToast('ok', translate('shell:workspaceRow.archived', { name: workspaceDisplayName(workspace) }), {
      description: translate('shell:workspaceRow.archivedHint'),
    });
  } catch (error) {
    showToast(
      'warn',
      error instanceof Error && error.message ? error.message : translate('shell:workspaceRow.archiveFailed'),
    );
  }
}

export function WorkspaceRow({
  workspace,
  count,
  expanded,
  current,
  running,
  archived,
  compact,
  moves,
  onToggle,
  onNew,
  sessions,
  doc,
}: WorkspaceRowProps & {
  sessions: readonly SessionListItem[];
  doc: { workspaces: readonly PanelWorkspace[]; currentId: string };
}) {
  const { t } = useT();
  const [renaming, setRenaming] = useState(false);
  const services = useShellServices().workspaces;
  const name = workspaceDisplayName(workspace);
  const changedHookRoots = useChangedHookRoots();
  const hooksChanged = workspace.roots.some((root) => changedHookRoots.includes(root.path));
  const pinned = workspace.pinnedAt !== undefined;
  const act = (run: () => Promise<void> | undefined, failure: string) => () => {
    void Promise.resolve()
      .then(run)
      .catch((error: unknown) => toastError(t(failure), error, 'workspace-row'));
  };
  const restore = act(() => services.setArchived(workspace.id, false), 'shell:workspaceRow.restoreFailed');

  const entries: MenuEntry[] = [];
  if (archived) {
    entries.push({
      label: t('shell:workspaceRow.restore'),
      testId: `workspace-restore-${workspace.id}`,
      onSelect: restore,
    });
  } else {
    entries.push({
      label: t(pinned ? 'shell:workspaceRow.unpin' : 'shell:workspaceRow.pin'),
      testId: `workspace-pin-${workspace.id}`,
      onSelect: act(() => services.setPinned(workspace.id, !pinned), 'shell:workspaceRow.pinFailed'),
    });
    if (moves) {
      entries.push(
        {
          label: t('shell:workspaceRow.moveUp'),
          testId: `workspace-move-up-${workspace.id}`,
          disabled: !moves.up,
          onSelect: act(() => services.move(workspace.id, -1), 'shell:workspaceRow.moveFailed'),
        },
        {
          label: t('shell:workspaceRow.moveDown'),
          testId: `workspace-move-down-${workspace.id}`,
          disabled: !moves.down,
          onSelect: act(() => services.move(workspace.id, 1), 'shell:workspaceRow.moveFailed'),
        },
      );
    }
    entries.push(
      { kind: 'separator' },
      {
        label: t('shell:workspaceRow.rename'),
        testId: `workspace-rename-${workspace.id}`,
        onSelect: () => setRenaming(true),
      },
      {
        label: t('shell:workspaceRow.archive'),
        testId: `workspace-archive-${workspace.id}`,
        onSelect: () => void archiveWorkspaceChecked(services, workspace, sessions, doc),
      },
    );
  }

  // The right-click menu repeats the row menu; an active workspace adds a new conversation first.
  const contextEntries: MenuEntry[] = archived
    ? entries
    : [
        { label: t('shell:workspaceRow.newHere'), testId: `workspace-context-new-${workspace.id}`, onSelect: onNew },
        ...(entries.length > 0 ? [{ kind: 'separator' as const }] : []),
        ...entries,
      ];
  const context = useContextMenu(!renaming && contextEntries.length > 0);

  const commitRename = (value: string) => {
    setRenaming(false);
    const next = [...value.trim()].slice(0, WORKSPACE_NAME_MAX).join('');
    if (!next || next === name) return;
    act(() => services.update(workspace.id, { name: next }), 'shell:workspaceRow.renameFailed')();
  };

  const title = [
    name,
    t('shell:workspaceRow.count', { count }),
    ...workspace.roots.map((r) => r.path),
    current ? t('shell:panel.currentHint') : '',
  ]
    .filter(Boolean)
    .join('\n');
  return (
    <div
      className="group flex items-center gap-1 rounded-md px-1 hover:bg-[var(--qv-hover)]"
      data-testid={`workspace-row-${workspace.id}`}
      data-pinned={pinned ? 'true' : undefined}
      onContextMenu={context.onContextMenu}
    >
      {renaming ? (
        <input
          autoFocus
          className="qv-input my-0.5 min-w-0 flex-1 rounded border border-[var(--qv-border)] bg-transparent px-1 text-sm"
          defaultValue={name}
          maxLength={WORKSPACE_NAME_MAX}
          aria-label={t('shell:workspaceRow.rename')}
          data-testid={`workspace-rename-input-${workspace.id}`}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !event.nativeEvent.isComposing) commitRename(event.currentTarget.value);
            if (event.key === 'Escape') setRenaming(false);
          }}
          onBlur={(event) => commitRename(event.currentTarget.value)}
        />
      ) : (
        <button
          type="button"
          role="treeitem"
          aria-level={1}
          aria-expanded={expanded}
          data-tree-focus=""
          data-tree-toggle=""
          className="flex min-w-0 flex-1 items-center gap-1.5 py-1 text-left text-sm"
          title={title}
          onClick={onToggle}
        >
          <span aria-hidden className="text-xs">
            {expanded ? '▾' : '▸'}
          </span>
          <span className="truncate font-medium">{name}</span>
          {archived && <span className="text-xs text-[var(--qv-muted)]">{t('shell:session.archivedLabel')}</span>}
          {pinned && (
            <span aria-label={t('shell:workspaceRow.pinned')} className="text-xs text-[var(--qv-muted)]">
              📌
            </span>
          )}
          {current ? (
            <span className="text-xs text-[var(--qv-muted)]">{t('shell:workspaceRow.current')}</span>
          ) : count > 0 ? (
            <span className="text-xs text-[var(--qv-muted)]">{count}</span>
          ) : null}
          {hooksChanged && (
            <span
              role="status"
              aria-label={t('shell:workspaceRow.hooksChanged')}
              title={t('shell:workspaceRow.hooksChanged')}
              data-testid={`workspace-hooks-changed-${workspace.id}`}
              className="size-2 rounded-full bg-amber-500"
            />
          )}
          {!expanded && running > 0 && (
            <span
              role="status"
              aria-label={t('shell:panel.running', { count: running })}
              title={t('shell:panel.running', { count: running })}
              className={compact ? 'qv-spinner size-3' : 'size-2 animate-pulse rounded-full bg-[var(--qv-brand)]'}
            />
          )}
        </button>
      )}
      {archived ? (
        <button
          type="button"
          className="qv-icon-btn opacity-0 group-hover:opacity-100 focus:opacity-100"
          data-testid={`workspace-unarchive-${workspace.id}`}
          aria-label={t('shell:workspaceRow.unarchive', { name })}
          title={t('shell:workspaceRow.restore')}
          onClick={restore}
        >
          ↺
        </button>
      ) : (
        <button
          type="button"
          className="qv-icon-btn opacity-0 group-hover:opacity-100 focus:opacity-100"
          data-testid={`workspace-new-chat-${workspace.id}`}
          aria-label={t('shell:panel.newIn', { name })}
          title={t('shell:panel.newIn', { name })}
          onClick={onNew}
        >
          +
        </button>
      )}
      {context.menu && (
        <ContextMenu
          x={context.menu.x}
          y={context.menu.y}
          label={t('shell:workspaceRow.more', { name })}
          testId={`workspace-context-menu-${workspace.id}`}
          entries={contextEntries}
          onClose={context.close}
        />
      )}
      {entries.length > 0 && (
        <Menu
          label={t('shell:workspaceRow.more', { name })}
          testId={`workspace-menu-${workspace.id}`}
          trigger={<span aria-hidden>⋯</span>}
          entries={entries}
          className="opacity-0 group-hover:opacity-100 focus-within:opacity-100"
        />
      )}
    </div>
  );
}
