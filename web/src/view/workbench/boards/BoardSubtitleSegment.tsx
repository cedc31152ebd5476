/**
 * The board segment of the phone chat subtitle: "·" and a button naming what needs attention on
 * the workspace's first troubled board; it opens that board at the first attention tile.
 */
import { useTranslation } from 'react-i18next';
import { i18n } from '../../../core/i18n/i18n';
import { openBoard } from './boardUiState';
import { dismissedRuns, useWorkspaceBoards } from './useBoards';
import { boardSubtitleSegment } from './widgetModel';

export function BoardSubtitleSegment({
  workspaceId,
  onOpenBoard = openBoard,
}: {
  workspaceId: string | null | undefined;
  /** Opens the board (at a tile when given); by default through the boards' open request. */
  onOpenBoard?: (boardKey: string, tile?: string) => void;
}) {
  const { t } = useTranslation('boards', { i18n });
  const views = useWorkspaceBoards(workspaceId);
  const segment = boardSubtitleSegment(views, dismissedRuns);
  if (!segment) return null;
  const text = 'text' in segment.text ? segment.text.text : t(segment.text.key, segment.text.params ?? {});
  return (
    <>
      <span aria-hidden className="text-[var(--qv-muted)]">
        ·
      </span>
      <button
        type="button"
        className="min-w-0 truncate"
        style={{ color: segment.tone === 'bad' ? 'var(--qv-danger,#dc2626)' : 'var(--qv-warn,#d97706)' }}
        data-testid="board-subtitle-segment"
        data-tone={segment.tone}
        onClick={() => onOpenBoard(segment.boardKey, segment.tile)}
      >
        {text}
      </button>
    </>
  );
}
