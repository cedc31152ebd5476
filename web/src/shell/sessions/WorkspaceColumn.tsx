/** The left column of the two-column panel: "All sessions", the workspaces, the archived ones. */
import { useState } from 'react';
import { toastError } from '../../core/toast';
import { useUiStore } from '../../view/hooks/useUiStore';
import { useShellServices } from '../useShellServices';
import { ContextMenu, Menu, useContextMenu, type MenuEntry } from '../ui/Menu';
import { ResizeHandle } from '../ui/ResizeHandle';
import { useT } from '../ui/useT';
import {
  canMoveWorkspace,
  isDefaultVisible,
  workspaceColumnItems,
  workspaceDisplayName,
  type PanelWorkspace,
  type SessionListItem,
  type WorkspaceColumnItem as ColumnEntry,
  type WorkspaceSortMode,
} from './listModel';
import type { NewWorkspaceFlow } from './newWorkspace';
import { usePanelLayout, WORKSPACE_COLUMN_MAX, WORKSPACE_COLUMN_MIN } from './panelLayout';
import { archiveWorkspaceChecked, WORKSPACE_NAME_MAX } from './WorkspaceRow';

export interface WorkspaceColumnProps {
  doc: { workspaces: PanelWorkspace[]; currentId: string };
  sessions: readonly SessionListItem[];
  sortMode: WorkspaceSortMode;
  scopeAll: boolean;
  onNew: (workspaceId: string) => void;
  newWorkspace: NewWorkspaceFlow | null;
}

export function WorkspaceColumn({ doc, sessions, sortMode, scopeAll, onNew, newWorkspace }: WorkspaceColumnProps) {
  const { t } = useT();
  const layout = usePanelLayout();
  const stored = useUiStore((s) => s.workspaceColumnWidth);
  const [dragWidth, setDragWidth] = useState<number | null>(null);
  const [showArchived, setShowArchived] = useState(false);
  const max = layout.workspaceMaxWidth ?? WORKSPACE_COLUMN_MAX;
  const width = dragWidth ?? Math.min(max, layout.workspaceWidth ?? stored);
  const items = workspaceColumnItems(doc.workspaces, doc.currentId, sessions, sortMode);
  const shown = items.map((i) => i.workspace);
  const archived = doc.workspaces
    .filter((w) => w.archivedAt !== undefined)
    .sort((a, b) => (b.archivedAt ?? 0) - (a.archivedAt ?? 0));
  const anyRunning = sessions.some((s) => s.running && isDefaultVisible(s));
  const services = useShellServices().workspaces;
  const ui = useUiStore.getState();

  const select = (workspace: PanelWorkspace) => {
    ui.setPanelScopeAll(false);
    if (workspace.id !== doc.currentId)
      void services
        .switchTo(workspace.id)
        .catch((error: unknown) => toastError(t('shell:workspaceRow.switchFailed'), error));
  };

  return (
    <>
      <nav
        className="flex min-h-0 shrink-0 flex-col border-r border-[var(--qv-border)]"
        style={{ width }}
        aria-label={t('shell:column.heading')}
        data-testid="workspace-column"
      >
        <div className="px-2 pt-1 pb-0.5 text-xs font-medium tracking-wide text-[var(--qv-muted)] uppercase">
          {t('shell:column.heading')}
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-1">
          <button
            type="button"
            className={`flex w-full items-center gap-1.5 rounded-md px-2 py-1 text-left text-sm ${scopeAll ? 'bg-[var(--qv-active)]' : 'hover:bg-[var(--qv-hover)]'}`}
            data-testid="workspace-col-all"
            aria-pressed={scopeAll}
            onClick={() => ui.setPanelScopeAll(true)}
          >
            <span className="min-w-0 flex-1 truncate">{t('shell:panel.filter.all')}</span>
            {anyRunning && <span aria-hidden className="size-2 animate-pulse rounded-full bg-[var(--qv-brand)]" />}
          </button>
          {items.map((item) => (
            <ColumnItem
              key={item.workspace.id}
              item={item}
              selected={!scopeAll && item.current}
              moves={
                sortMode === 'manual'
                  ? {
                      up: canMoveWorkspace(shown, item.workspace.id, -1),
                      down: canMoveWorkspace(shown, item.workspace.id, 1),
                    }
                  : null
              }
              onSelect={() => select(item.workspace)}
              onNew={() => onNew(item.workspace.id)}
              sessions={sessions}
              doc={doc}
            />
          ))}
          {archived.length > 0 && (
            <>
              <button
                type="button"
                className="mt-1 flex w-full items-center gap-1 rounded-md px-2 py-1 text-left text-xs text-[var(--qv-muted)] hover:bg-[var(--qv-hover)]"
                data-testid="workspace-archived-toggle"
                aria-expanded={showArchived}
                onClick={() => setShowArchived((v) => !v)}
              >
                <span aria-hidden>{showArchived ? '▾' : '▸'}</span>
                {t('shell:session.archivedLabel')} {archived.length}
              </button>
              {showArchived &&
                archived.map((w) => (
                  <div
                    key={w.id}
                    className="flex items-center gap-1 rounded-md px-2 py-0.5 text-sm opacity-60"
                    data-testid={`workspace-col-archived-${w.id}`}
                  >
                    <span className="min-w-0 flex-1 truncate">{workspaceDisplayName(w)}</span>
                    <button
                      type="button"
                      className="qv-icon-btn"
                      data-testid={`workspace-unarchive-${w.id}`}
                      aria-label={t('shell:workspaceRow.unarchive', { name: workspaceDisplayName(w) })}
                      title={t('shell:workspaceRow.restore')}
                      onClick={() =>
                        void services
                          .setArchived(w.id, false)
                          .catch((error: unknown) => toastError(t('shell:workspaceRow.restoreFailed'), error))
                      }
                    >
                      ↺
                    </button>
                  </div>
                ))}
            </>
          )}
        </div>
        {newWorkspace && (
          <button
            type="button"
            className="m-1 rounded-md px-2 py-1 text-left text-xs text-[var(--qv-muted)] hover:bg-[var(--qv-hover)] disabled:opacity-60"
            data-testid="workspace-col-new"
            disabled={newWorkspace.picking}
            onClick={() => void newWorkspace.create()}
          >
            + {t(newWorkspace.picking ? 'shell:chip.choosing' : 'shell:panel.newWorkspace')}
          </button>
        )}
      </nav>
      <ResizeHandle
        label={t('shell:column.resize')}
        width={width}
        min={WORKSPACE_COLUMN_MIN}
        max={max}
        testId="workspace-column-resize"
        onResize={setDragWidth}
        onCommit={(next) => {
          setDragWidth(null);
          ui.setWorkspaceColumnWidth(next);
        }}
      />
    </>
  );
}

function ColumnItem({
  item,
  selected,
  moves,
  onSelect,
  onNew,
  sessions,
  doc,
}: {
  item: ColumnEntry;
  selected: boolean;
  moves: { up: boolean; down: boolean } | null;
  onSelect: () => void;
  onNew: () => void;
  sessions: readonly SessionListItem[];
  doc: { workspaces: readonly PanelWorkspace[]; currentId: string };
}) {
  const { t } = useT();
  const [renaming, setRenaming] = useState(false);
  const context = useContextMenu(!renaming);
  const services = useShellServices().workspaces;
  const { workspace, count, running } = item;
  const name = workspaceDisplayName(workspace);
  const pinned = workspace.pinnedAt !== undefined;
  const act = (run: () => Promise<void> | undefined, failure: string) => () => {
    void Promise.resolve()
      .then(run)
      .catch((error: unknown) => toastError(t(failure), error, 'workspace-row'));
  };

  const entries: MenuEntry[] = [
    { label: t('shell:column.newConversation'), testId: `workspace-col-new-chat-${workspace.id}`, onSelect: onNew },
  ];
  entries.push({
    label: t(pinned ? 'shell:workspaceRow.unpin' : 'shell:workspaceRow.pin'),
    onSelect: act(() => services.setPinned(workspace.id, !pinned), 'shell:workspaceRow.pinFailed'),
  });
  if (moves) {
    entries.push(
      {
        label: t('shell:workspaceRow.moveUp'),
        testId: `workspace-col-move-up-${workspace.id}`,
        disabled: !moves.up,
        onSelect: act(() => services.move(workspace.id, -1), 'shell:workspaceRow.moveFailed'),
      },
      {
        label: t('shell:workspaceRow.moveDown'),
        testId: `workspace-col-move-down-${workspace.id}`,
        disabled: !moves.down,
        onSelect: act(() => services.move(workspace.id, 1), 'shell:workspaceRow.moveFailed'),
      },
    );
  }
  entries.push(
    { kind: 'separator' },
    {
      label: t('shell:workspaceRow.rename'),
      testId: `workspace-col-rename-${workspace.id}`,
      onSelect: () => setRenaming(true),
    },
    {
      label: t('shell:workspaceRow.archive'),
      testId: `workspace-archive-${workspace.id}`,
      onSelect: () => void archiveWorkspaceChecked(services, workspace, sessions, doc),
    },
  );

  const commitRename = (value: string) => {
    setRenaming(false);
    const next = [...value.trim()].slice(0, WORKSPACE_NAME_MAX).join('');
    if (!next || next === name) return;
    act(() => services.update(workspace.id, { name: next }), 'shell:workspaceRow.renameFailed')();
  };

  return (
    <div
      className={`group flex items-center gap-1 rounded-md px-1 ${selected ? 'bg-[var(--qv-active)]' : 'hover:bg-[var(--qv-hover)]'}`}
      data-testid={`workspace-col-${workspace.id}`}
      data-selected={selected ? 'true' : undefined}
      onContextMenu={context.onContextMenu}
    >
      {renaming ? (
        <input
          autoFocus
          className="qv-input my-0.5 min-w-0 flex-1 rounded border border-[var(--qv-border)] bg-transparent px-1 text-sm"
          defaultValue={name}
          maxLength={WORKSPACE_NAME_MAX}
          aria-label={t('shell:workspaceRow.rename')}
          data-testid={`workspace-col-rename-input-${workspace.id}`}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !event.nativeEvent.isComposing) commitRename(event.currentTarget.value);
            if (event.key === 'Escape') setRenaming(false);
          }}
          onBlur={(event) => commitRename(event.currentTarget.value)}
        />
      ) : (
        <button
          type="button"
          className="flex min-w-0 flex-1 items-center gap-1 py-1 pl-1 text-left text-sm"
          aria-pressed={selected}
          title={[name, ...workspace.roots.map((r) => r.path)].join('\n')}
          onClick={onSelect}
        >
          <span className="min-w-0 flex-1 truncate">{name}</span>
          {pinned && (
            <span aria-label={t('shell:workspaceRow.pinned')} className="text-xs">
              📌
            </span>
          )}
          {running > 0 && (
            <span
              role="status"
              aria-label={t('shell:panel.running', { count: running })}
              className="size-2 animate-pulse rounded-full bg-[var(--qv-brand)]"
            />
          )}
          {count > 0 && <span className={`text-xs text-[var(--qv-muted)] group-hover:hidden`}>{count}</span>}
        </button>
      )}
      <Menu
        label={t('shell:workspaceRow.more', { name })}
        testId={`workspace-col-menu-${workspace.id}`}
        trigger={<span aria-hidden>⋯</span>}
        entries={entries}
        className="opacity-0 group-hover:opacity-100 focus-within:opacity-100"
      />
      {context.menu && (
        <ContextMenu
          x={context.menu.x}
          y={context.menu.y}
          label={t('shell:workspaceRow.more', { name })}
          entries={entries}
          onClose={context.close}
        />
      )}
    </div>
  );
}
