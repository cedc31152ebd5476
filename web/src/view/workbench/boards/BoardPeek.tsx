/**
 * A look at one tile of a board from outside the pane: the tile drawn alone (never folded) in a
 * popover, with "Open in board" and "Ask agent". A run from the tile opens the run flow over it.
 */
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { createPortal } from 'react-dom';
import type { BoardView } from '../../../boards/host';
import { i18n } from '../../../core/i18n/i18n';
import { showToast } from '../../../core/toast';
import { BoardActionFlow, type FlowStart } from './BoardActionFlow';
import { popoverPlace, type PopoverAnchor } from './BoardActionPopover';
import { BoardCanvas } from './BoardCanvas';
import type { BoardPageCommand } from './canvasModel';
import { requestBoardAsk } from './boardUiState';
import type { T } from './handOff';
import { useBoardPaneServices } from './paneServices';
import { peekFirstHeight, peekReportedHeight } from './widgetModel';

export const PEEK_WIDTH = 380;

export function BoardPeek({
  view,
  tile: tileId,
  anchor,
  sessionId,
  t,
  onOpenBoard,
  onClose,
}: {
  view: BoardView;
  tile: string;
  anchor: PopoverAnchor;
  sessionId: string | null;
  t: T;
  onOpenBoard(boardKey: string, tile?: string): void;
  onClose(): void;
}) {
  const services = useBoardPaneServices();
  const { i18n: inst } = useTranslation('boards', { i18n });
  const tile = view.board.manifest.tiles.find((x) => x.id === tileId);
  const [height, setHeight] = useState(() => (tile ? peekFirstHeight(tile.view) : 0));
  const [flow, setFlow] = useState<{ action: string; start: FlowStart; at: number } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const onDown = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) closeRef.current();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') closeRef.current();
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, []);
  // The tile alone, never folded, whatever the pane's folding says.
  const peekView = useMemo<BoardView>(() => ({ ...view, prefs: { ...view.prefs, collapsedTiles: [] } }), [view]);
  const tiles = useMemo(() => (tile ? [tile] : []), [tile]);
  const boardKey = view.board.key;
  const openHere = () => {
    onOpenBoard(boardKey, tileId);
    onClose();
  };
  const ask = () => {
    requestBoardAsk(boardKey, tileId);
    onClose();
  };
  const onCommand = (command: BoardPageCommand) => {
    if (command.cmd === 'size') {
      const next = peekReportedHeight(command.h);
      if (next !== undefined) setHeight(next);
    } else if (command.cmd === 'run') {
      if (!view.board.manifest.actions.some((a) => a.id === command.action)) {
        showToast('warn', t('flow.noAction', { action: command.action }));
        return;
      }
      setFlow({
        action: command.action,
        start: { origin: 'request', preset: command.params, page: command.page },
        at: Date.now(),
      });
    } else if (command.cmd === 'ask') ask();
    else openHere();
  };
  const action = flow ? view.board.manifest.actions.find((a) => a.id === flow.action) : undefined;
  const place = popoverPlace(anchor, PEEK_WIDTH, typeof window === 'undefined' ? 1024 : window.innerWidth);
  return createPortal(
    <div
      ref={box}
      className="fixed z-[60] flex flex-col overflow-hidden rounded-lg border border-[var(--qv-border)] bg-[var(--qv-surface)] shadow-xl"
      style={{ left: place.left, top: place.top, width: PEEK_WIDTH }}
      role="dialog"
      aria-label={tile?.title ?? tileId}
      data-testid="board-peek"
      data-tile={tileId}
    >
      <div className="relative flex flex-col" style={tile ? { height } : undefined} data-testid="board-peek-body">
        {tile ? (
          <BoardCanvas
            view={peekView}
            tiles={tiles}
            paused={!!view.prefs.paused}
            lang={inst.language}
            onCommand={onCommand}
            onOpenUrl={services.openUrl}
          />
        ) : (
          <p className="p-3 text-sm text-[var(--qv-muted)]" data-testid="board-peek-missing">
            {t('peek.noTile', { tile: tileId })}
          </p>
        )}
        {flow && action ? (
          <BoardActionFlow
            key={flow.at}
            view={view}
            action={action}
            start={flow.start}
            t={t}
            services={services}
            sessionId={sessionId}
            onClose={() => setFlow((f) => (f?.at === flow.at ? null : f))}
          />
        ) : null}
      </div>
      <div className="flex justify-end gap-2 border-t border-[var(--qv-border)] px-3 py-2 text-xs">
        <button type="button" className="qv-link-button" data-testid="board-peek-open" onClick={openHere}>
          {t('peek.open')}
        </button>
        <button type="button" className="qv-link-button" data-testid="board-peek-ask" onClick={ask}>
          {t('peek.ask')}
        </button>
      </div>
    </div>,
    document.body,
  );
}
