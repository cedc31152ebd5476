/**
 * "Edit layout": the order, width and visibility of a board's tiles and header widgets on this
 * computer. Changes go to the board's preferences; the board files stay as they are.
 */
import { useBoardsRuntime } from './useBoards';
import type { BoardPrefs, BoardView } from '../../../boards/host';
import type { T } from './handOff';
import { layoutHeaderRows, layoutTileRows, LAYOUT_RESET, movedOrder, toggledIn } from './paneModel';

export function BoardLayoutDialog({ view, t, onClose }: { view: BoardView; t: T; onClose(): void }) {
  const host = useBoardsRuntime().host;
  const key = view.board.key;
  const patch = (next: Partial<BoardPrefs> | typeof LAYOUT_RESET) =>
    host?.setPrefs(key, next as Partial<BoardPrefs> & Record<string, unknown>);
  const tiles = layoutTileRows(view);
  const header = layoutHeaderRows(view);
  const tileIds = tiles.map((r) => r.id);
  const headerKeys = header.map((r) => r.key);
  const small = 'qv-btn qv-btn-ghost px-1.5 py-0.5 text-xs';
  return (
    <div className="board-popover-host absolute inset-0 z-40 flex items-start justify-center bg-black/20 p-3">
      <div
        role="dialog"
        aria-label={t('pane.layout.title')}
        data-testid="board-layout"
        className="board-popover max-h-full w-full max-w-[520px] overflow-auto rounded-lg border border-[var(--qv-border)] bg-[var(--qv-surface)] p-3 text-xs shadow-lg"
      >
        <h3 className="text-sm font-semibold">{t('pane.layout.title')}</h3>
        <p className="mb-2 text-[var(--qv-muted)]">{t('pane.layout.description')}</p>
        <h4 className="mb-1 font-semibold">{t('pane.layout.tiles')}</h4>
        <ul className="mb-3 flex flex-col gap-1">
          {tiles.map((row, i) => (
            <li key={row.id} className="flex items-center gap-1.5" data-testid="board-layout-tile" data-tile={row.id}>
              <span className="min-w-0 flex-1">
                <span className={`block truncate ${row.hidden ? 'text-[var(--qv-muted)] line-through' : ''}`}>
                  {row.title || t('pane.layout.untitled', { view: t(`pane.layout.view.${row.view}`) })}
                </span>
                <span className="block text-[var(--qv-muted)]">
                  {t(`pane.layout.view.${row.view}`)}
                  {row.pairedWith ? ` · ${t('pane.layout.pairedWith', { tile: row.pairedWith })}` : ''}
                </span>
              </span>
              <button
                type="button"
                className={small}
                title={t('pane.layout.widthHint')}
                onClick={() => patch({ tileSpans: { ...view.prefs.tileSpans, [row.id]: row.span === 1 ? 2 : 1 } })}
              >
                {t('pane.layout.width')}: {t(row.span === 1 ? 'pane.layout.half' : 'pane.layout.full')}
              </button>
              <button
                type="button"
                className={small}
                disabled={i === 0}
                aria-label={t('pane.layout.up')}
                onClick={() => patch({ tileOrder: movedOrder(tileIds, row.id, -1) })}
              >
                ↑
              </button>
              <button
                type="button"
                className={small}
                disabled={i === tiles.length - 1}
                aria-label={t('pane.layout.down')}
                onClick={() => patch({ tileOrder: movedOrder(tileIds, row.id, 1) })}
              >
                ↓
              </button>
              <button
                type="button"
                className={small}
                onClick={() => patch({ hiddenTiles: toggledIn(view.prefs.hiddenTiles, row.id) })}
              >
                {t(row.hidden ? 'pane.layout.show' : 'pane.layout.hide')}
              </button>
            </li>
          ))}
        </ul>
        {header.length ? (
          <>
            <h4 className="mb-1 font-semibold">{t('pane.layout.header')}</h4>
            <ul className="mb-3 flex flex-col gap-1">
              {header.map((row, i) => (
                <li key={row.key} className="flex items-center gap-1.5">
                  <span className="min-w-0 flex-1">
                    <span className={`block truncate ${row.hidden ? 'text-[var(--qv-muted)] line-through' : ''}`}>
                      {row.label}
                    </span>
                    <span className="block text-[var(--qv-muted)]">
                      {row.source !== undefined
                        ? t('pane.layout.from', { source: row.source })
                        : t('pane.layout.actionButton')}
                    </span>
                  </span>
                  <button
                    type="button"
                    className={small}
                    disabled={i === 0}
                    aria-label={t('pane.layout.up')}
                    onClick={() => patch({ headerOrder: movedOrder(headerKeys, row.key, -1) })}
                  >
                    ↑
                  </button>
                  <button
                    type="button"
                    className={small}
                    disabled={i === header.length - 1}
                    aria-label={t('pane.layout.down')}
                    onClick={() => patch({ headerOrder: movedOrder(headerKeys, row.key, 1) })}
                  >
                    ↓
                  </button>
                  <button
                    type="button"
                    className={small}
                    onClick={() => patch({ hiddenHeader: toggledIn(view.prefs.hiddenHeader, row.key) })}
                  >
                    {t(row.hidden ? 'pane.layout.show' : 'pane.layout.hide')}
                  </button>
                </li>
              ))}
            </ul>
          </>
        ) : null}
        <div className="flex justify-end gap-2">
          <button type="button" className="qv-btn qv-btn-ghost" onClick={() => patch(LAYOUT_RESET)}>
            {t('pane.layout.reset')}
          </button>
          <button type="button" className="qv-btn qv-btn-brand" data-testid="board-layout-done" onClick={onClose}>
            {t('pane.layout.done')}
          </button>
        </div>
      </div>
    </div>
  );
}
