/** The session rows as the codex phone home draws them: codex-style conversation rows, workspace groups, "Show more". */
import { useCallback } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { LAYOUT_VARIANTS } from '../layout/layoutVariants';
import { useShellServices } from '../useShellServices';
import type { ConversationTag } from '../../core/conversations/types';
import type { PanelWorkspace, SessionListItem, SessionListRow } from './listModel';
import { useBusyMap } from './conversationHooks';
import { PanelRow, useActiveSessionId, useMoveTargets, useWorkspaceMoves } from './SessionPanel';

export interface CodexSessionRowsData {
  doc: { workspaces: PanelWorkspace[]; currentId: string };
  sessions: readonly SessionListItem[];
  tags: readonly ConversationTag[];
  /** Workspace moves are offered only in the manual order without a filter or search. */
  fixedOrder: boolean;
}

const EXTRAS = LAYOUT_VARIANTS.codex.sessionList;

export function CodexSessionRows({
  data,
  rows,
  showRowPin,
}: {
  data: CodexSessionRowsData;
  rows: readonly SessionListRow[];
  showRowPin?: boolean;
}) {
  const navigate = useNavigate();
  const { workspaces } = useShellServices();
  const busyMap = useBusyMap();
  const activeId = useActiveSessionId();
  const moveTargets = useMoveTargets(data.doc.workspaces);
  const moves = useWorkspaceMoves(rows as SessionListRow[], data.fixedOrder);
  const { doc } = data;

  const open = useCallback(
    (session: SessionListItem) => {
      if (
        session.workspaceId &&
        session.workspaceId !== doc.currentId &&
        doc.workspaces.some((w) => w.id === session.workspaceId)
      )
        void workspaces.switchTo(session.workspaceId).catch(() => undefined);
      void navigate({ to: '/chat/$sessionId', params: { sessionId: session.id } });
    },
    [doc, navigate, workspaces],
  );
  const startNew = useCallback(
    async (workspaceId?: string) => {
      if (workspaceId && workspaceId !== doc.currentId) await workspaces.switchTo(workspaceId).catch(() => undefined);
      void navigate({ to: '/chat/$sessionId', params: { sessionId: 'new' } });
    },
    [doc.currentId, navigate, workspaces],
  );
  const onDeleted = useCallback(
    (_session: SessionListItem, wasActive: boolean) => {
      if (wasActive) void navigate({ to: '/chat' });
    },
    [navigate],
  );
  const tree = doc.workspaces.length > 0;
  return (
    <>
      {rows.map((row) => (
        <div
          key={row.key}
          role="listitem"
          className="codex-m-row relative"
          data-row-kind={row.kind}
          data-pinned={showRowPin && row.kind === 'item' && row.session.pinnedAt !== undefined ? 'true' : undefined}
        >
          <PanelRow
            row={row}
            extras={EXTRAS}
            activeId={activeId}
            busyMap={busyMap}
            tree={tree && row.key.startsWith('pinned-') === false && !showRowPin}
            onOpen={open}
            onDeleted={onDeleted}
            onNew={startNew}
            tags={data.tags}
            moveTargets={moveTargets}
            moves={moves}
            sessions={data.sessions}
            doc={doc}
            newWorkspace={null}
            codexRow
            showRowPin={!!showRowPin}
          />
        </div>
      ))}
    </>
  );
}
