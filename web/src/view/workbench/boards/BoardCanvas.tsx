/**
 * A board's tiles in a preview document on the visual stage. The document is made once per
 * document key (layout and html tiles); data refreshes reach the loaded page as posted updates of
 * the tiles and values that changed. Page messages come back as board commands.
 */
import { useEffect, useMemo, useRef, useState } from 'react';
import { useBoardsRuntime } from './useBoards';
import type { BoardView } from '../../../boards/host';
import type { BoardTile } from '../../../boards/manifest';
import { renderBoardDocument } from '../../../boards/render';
import { makeOpenThrottle } from '../../../preview/stageHost';
import { VisualStage, type StagePost } from '../visual/VisualStage';
import type { StageCallbacks } from '../visual/stageController';
import { usePreviewTheme } from '../visual/usePreviewTheme';
import type { VisualSource } from '../visual/visualModel';
import {
  BoardPagePoster,
  boardDocKey,
  boardPageCommand,
  boardRenderContext,
  boardSourceValues,
  boardTileUpdates,
  withFold,
  type BoardPageCommand,
} from './canvasModel';
import { boardUiState, clearBoardRequest } from './boardUiState';
import { useNowEvery } from '../../hooks/useNowEvery';

export const CANVAS_CLOCK_MS = 30_000;
export const FLASH_KEEP_MS = 5_000;

export type Anchor = { x: number; y: number; w: number; h: number };

/** Folds the pages reported, per board key, and the boards already shown in this run of the app. */

const useClock = (ms: number) => useNowEvery(ms);

export function BoardCanvas({
  view,
  tiles,
  paused,
  lang,
  onCommand,
  onOpenUrl,
}: {
  view: BoardView;
  /** The visible tiles in display order. */
  tiles: BoardTile[];
  paused: boolean;
  lang: string;
  onCommand(command: BoardPageCommand, anchor?: Anchor): void;
  onOpenUrl(url: string): void;
}) {
  const theme = usePreviewTheme();
  const now = useClock(CANVAS_CLOCK_MS);
  const board = view.board;
  const host = useBoardsRuntime().host;
  const approved = (id: string) => host?.isItemApproved(board.key, 'data', id) ?? false;

  // Html tiles' text, loaded through the host; a failure shows an empty tile.
  const htmlSrcs = tiles.filter((t) => t.view === 'html' && t.src).map((t) => [t.id, t.src!] as const);
  const htmlSig = JSON.stringify(htmlSrcs);
  const [htmlTiles, setHtmlTiles] = useState<Record<string, string> | null>(null);
  useEffect(() => {
    let live = true;
    const list = JSON.parse(htmlSig) as [string, string][];
    void Promise.all(
      list.map(async ([id, src]) => [id, (await host?.readTileHtml(board, src).catch(() => '')) ?? ''] as const),
    ).then((entries) => {
      if (live) setHtmlTiles(Object.fromEntries(entries));
    });
    return () => {
      live = false;
    };
    // The folder and load time stand for the board record.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [htmlSig, board.dir, board.loadedAt]);

  const layoutSig = JSON.stringify(tiles.map((t) => [t.id, t.view, t.span, t.title, t.subtitle, t.src]));
  const [docKey, setDocKey] = useState<string>();
  useEffect(() => {
    if (!htmlTiles) return undefined;
    let live = true;
    void boardDocKey(board.key, tiles, htmlTiles).then((key) => {
      if (live) setDocKey(key);
    });
    return () => {
      live = false;
    };
    // The layout signature stands for the tiles.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [board.key, layoutSig, htmlTiles]);

  // The latest inputs, read when a new document is made and when the page loads.
  const latest = useRef({ view, tiles, paused, lang, now, htmlTiles, approved });
  latest.current = { view, tiles, paused, lang, now, htmlTiles, approved };

  const source = useMemo<VisualSource | undefined>(() => {
    if (!docKey) return undefined;
    const l = latest.current;
    const ctx = boardRenderContext(l.view, l.tiles, l.now, l.approved, l.lang);
    const enter = !boardUiState.getState().shown[l.view.board.key];
    const html = renderBoardDocument({
      board: l.view.board,
      tiles: l.tiles,
      ctx,
      htmlTiles: l.htmlTiles ?? {},
      hidden: l.view.prefs.hiddenTiles ?? [],
      collapsed: l.view.prefs.collapsedTiles ?? [],
      paused: l.paused,
      lang: l.lang,
      enter,
    });
    return { kind: 'doc', key: docKey, docId: docKey, html };
  }, [docKey]);
  // Once shown, the board's entrance does not play again while the app runs.
  useEffect(() => {
    if (!source || boardUiState.getState().shown[board.key]) return;
    boardUiState.setState((s) => ({ shown: { ...s.shown, [board.key]: true } }));
  }, [source, board.key]);

  const poster = useRef(new BoardPagePoster());
  const post = useRef<StagePost | null>(null);
  const loaded = useRef<string | null>(null);
  const pendingFlash = useRef<{ tile: string; report: boolean; at: number } | null>(null);

  const currentUpdates = () => {
    const l = latest.current;
    const ctx = boardRenderContext(l.view, l.tiles, l.now, l.approved, l.lang);
    return { tiles: boardTileUpdates(l.tiles, ctx, l.paused), data: boardSourceValues(l.view) };
  };

  // Data changes: only what changed goes to the loaded page.
  useEffect(() => {
    if (!loaded.current || loaded.current !== docKey || !post.current) return;
    const { tiles: updates, data } = currentUpdates();
    for (const msg of poster.current.update(updates, data)) post.current(msg);
  }, [view, now, paused, lang, docKey]);

  // A focus request for this board flashes its tile, now or once the page is ready.
  const focus = boardUiState((s) => s.focus);
  useEffect(() => {
    if (!focus || focus.boardKey !== board.key) return;
    clearBoardRequest('focus');
    const flash = { tile: focus.tile, report: focus.report, at: focus.at };
    if (loaded.current && loaded.current === docKey && post.current)
      post.current({ type: 'board-flash', tile: flash.tile, report: flash.report });
    else pendingFlash.current = flash;
  }, [focus, board.key, docKey]);

  const throttle = useMemo(() => makeOpenThrottle(), []);
  const callbacks: StageCallbacks = {
    onLoaded: (send) => {
      post.current = send;
      loaded.current = docKey ?? null;
      const { tiles: updates, data } = currentUpdates();
      for (const msg of poster.current.loaded(updates, data, boardUiState.getState().folds[board.key] ?? {})) send(msg);
      const flash = pendingFlash.current;
      pendingFlash.current = null;
      if (flash && Date.now() - flash.at < FLASH_KEEP_MS)
        send({ type: 'board-flash', tile: flash.tile, report: flash.report });
    },
    onPageMessage: ({ data, anchor }) => {
      const command = boardPageCommand(data as Record<string, unknown>);
      if (!command) return;
      if (command.cmd === 'fold') {
        boardUiState.setState((s) => ({
          folds: {
            ...s.folds,
            [board.key]: withFold(s.folds[board.key] ?? {}, command.tile, command.key, command.expanded),
          },
        }));
        return;
      }
      onCommand(command, anchor);
    },
    onOpenUrl: (url) => {
      if (/^https?:\/\//i.test(url) && throttle(url)) onOpenUrl(url);
    },
  };

  return <VisualStage source={source} theme={theme} callbacks={callbacks} postRef={post} className="board-canvas" />;
}
