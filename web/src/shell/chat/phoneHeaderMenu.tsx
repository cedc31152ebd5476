/** The "More actions" menu of the phone headers: organising rows, Changes, the tools, sharing. */
import type { ReactNode } from 'react';
import type { Workspace } from '../../core/workspace/workspaces';
import type { ConversationRow } from '../../core/conversations/types';
import { usePhonePanelRoute } from '../../view/workbench/sidePane/phonePanelRoute';
import type { MenuEntry } from '../ui/Menu';
import { useT } from '../ui/useT';
import { useSessionChanges } from '../workbench/sessionChanges';
import { changesCounts, organizeMenuEntries, shareMenuEntries } from './headerModel';
import { usePhoneTools } from './phoneTools';
import { useSessionHeaderControls } from './SessionHeaderControls';

const NO_ROOTS: string[] = [];

export function usePhoneHeaderMenu(input: {
  sessionId: string | undefined;
  row: ConversationRow | undefined;
  workspace: { name: string; root: string; roots: readonly string[] } | null;
  workspaces: readonly Workspace[];
  style: 'phone' | 'codexPhone';
}): {
  entries: MenuEntry[];
  running: number;
  title: string;
  rename: (() => void) | null;
  dialogs: ReactNode;
} {
  const { t } = useT();
  const { row, style } = input;
  const controls = useSessionHeaderControls({ row, exportTo: input.workspace, workspaces: input.workspaces });
  const tools = usePhoneTools(input.sessionId ?? null);
  const changes = useSessionChanges(input.sessionId, input.workspace ? [...input.workspace.roots] : NO_ROOTS);
  const changesPage = usePhonePanelRoute('changes');
  const actions = controls.actions;
  const counts = changesCounts(changes.changed);
  const session: MenuEntry[] =
    row && actions
      ? [
          ...organizeMenuEntries({
            t,
            style,
            pinned: row.pinnedAt !== undefined,
            favorite: row.favorite,
            archived: controls.archived,
            canMove: controls.canMove,
            onPin: actions.togglePin,
            onFavorite: actions.toggleFavorite,
            onRename: actions.rename,
            onMove: actions.move,
            onTag: actions.tag,
            onArchive: actions.toggleArchive,
          }),
          { kind: 'separator' },
          {
            label: t('shell:chatHeader.changes'),
            testId: 'phone-menu-changes',
            ...(counts ? { badge: counts } : {}),
            onSelect: () => changesPage.openPage(changes.changed[0]?.path),
          },
        ]
      : [];
  const sharing: MenuEntry[] =
    row && actions
      ? [
          { kind: 'separator' },
          ...shareMenuEntries({
            t,
            separateDelete: style === 'codexPhone',
            onShare: actions.share,
            onExport: actions.export,
            onDelete: actions.delete,
          }),
        ]
      : [];
  const heading: MenuEntry[] = style === 'codexPhone' && row ? [{ kind: 'label', label: controls.title }] : [];
  return {
    entries: [...heading, ...session, ...tools.entries, ...sharing],
    running: tools.running,
    title: controls.title,
    rename: actions?.rename ?? null,
    dialogs: (
      <>
        {tools.dialog}
        {controls.dialogs}
      </>
    ),
  };
}

/** The menu button, with a pulsing green dot while a terminal of the conversation runs. */
export function MoreActionsTrigger({ running }: { running: number }) {
  const { t } = useT();
  return (
    <span className="relative" aria-hidden>
      ⋯
      {running > 0 && (
        <span
          className="absolute -right-1 -top-0.5 size-2 animate-pulse rounded-full bg-emerald-500"
          data-testid="phone-menu-running"
          title={t('shell:chatHeader.terminalRunning')}
        />
      )}
    </span>
  );
}
