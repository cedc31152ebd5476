/**
 * The boards pane outside the side pane: the workbench layout's docked panel (a right-side sheet
 * in column mode, a page of its own on phones). An open request for its workspace opens it.
 */
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { useStore } from 'zustand';
import { i18n } from '../../../core/i18n/i18n';
import { useFormFactor } from '../../hooks/useFormFactor';
import { useUiStore } from '../../hooks/useUiStore';
import { paneRequests, takeBoardOpenRequest } from '../sidePane/paneRequests';
import { DockedPane } from '../terminal/DockedPane';
import { usePhonePage } from '../visual/phonePage';
import { BoardPane, type BoardPaneWorkspace } from './BoardPane';

export const BOARD_PANE = { min: 340, max: 1400 } as const;

const closeFlag = () => useUiStore.getState().toggleBoardPanel(false);

export function BoardPanel({
  workspace,
  sessionId,
  column,
}: {
  workspace: BoardPaneWorkspace | null;
  sessionId: string | null;
  column: boolean;
}) {
  const { t } = useTranslation('boards', { i18n });
  const formFactor = useFormFactor();
  const open = useUiStore((s) => s.boardPanelOpen);
  const stored = useUiStore((s) => s.boardPanelWidth);
  const pending = useStore(paneRequests, (s) => s.board);
  const workspaceId = workspace?.id ?? null;
  const phone = formFactor === 'phone';
  // On phones the page is the route's "panel" = "board"; the flag only asks for it.
  const page = usePhonePage('board', phone, { open, clear: closeFlag });
  useEffect(() => {
    if (pending && takeBoardOpenRequest(workspaceId)) useUiStore.getState().toggleBoardPanel(true);
  }, [pending, workspaceId]);

  if (phone) {
    if (!page.open) return null;
    return (
      <div
        role="dialog"
        aria-label={t('pane.panel.title')}
        data-testid="board-panel-page"
        className="fixed inset-0 z-40 flex flex-col bg-[var(--qv-bg)]"
      >
        <div className="flex h-11 shrink-0 items-center gap-2 border-b border-[var(--qv-border)] px-2">
          <button
            type="button"
            className="qv-icon-btn"
            aria-label={t('pane.panel.back')}
            data-testid="board-panel-back"
            onClick={page.close}
          >
            ‹
          </button>
          <span className="flex-1 text-sm font-medium">{t('pane.panel.title')}</span>
        </div>
        {/* Leaving the page for a conversation replaces it: the navigation pushes the chat. */}
        <BoardPane workspace={workspace} sessionId={sessionId} onClose={page.leave} />
      </div>
    );
  }
  if (!open) return null;
  const close = closeFlag;
  return (
    <DockedPane
      label={t('pane.panel.title')}
      resizeLabel={t('pane.panel.resize')}
      testId="board-panel-pane"
      sheetTestId="board-panel-sheet"
      sheet={column || formFactor !== 'desktop'}
      stored={stored}
      setStored={(width) => useUiStore.getState().setBoardPanelWidth(width)}
      min={BOARD_PANE.min}
      max={BOARD_PANE.max}
    >
      <div className="flex h-10 shrink-0 items-center gap-2 border-b border-[var(--qv-border)] px-3">
        <span className="flex-1 text-sm font-medium">{t('pane.panel.title')}</span>
        <button
          type="button"
          className="qv-icon-btn"
          aria-label={t('pane.panel.close')}
          title={t('pane.panel.close')}
          onClick={close}
        >
          ×
        </button>
      </div>
      <BoardPane workspace={workspace} sessionId={sessionId} />
    </DockedPane>
  );
}
