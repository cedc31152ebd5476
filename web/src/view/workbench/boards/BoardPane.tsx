/**
 * The boards pane: one board of a workspace at a time, with its toolbar (switcher, health,
 * freshness), trust and declaration banners, action buttons, tiles on the visual stage and the
 * latest run. Decisions live in the plain pane, canvas and flow modules beside it.
 */
import { BoardIcon } from './boardIcons';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useBoardsRuntime } from './useBoards';
import { copyBoardToWorkspace, exportBoardPackage, exportBoardSnapshot } from '../../../boards/exportBoard';
import type { BoardView } from '../../../boards/host';
import type { BoardAction } from '../../../boards/manifest';
import type { BoardRun } from '../../../boards/runs';
import { formatBoardValue } from '../../../boards/values';
import { i18n } from '../../../core/i18n/i18n';
import { showToast } from '../../../core/toast';
import { useIsPhone } from '../../hooks/useFormFactor';
import { Menu, type MenuEntry } from '../../ui/Menu';
import { ActionStateMark, BoardActionButton, BoardActionFlow, type FlowStart } from './BoardActionFlow';
import {
  anchorWithin,
  controlAnchor,
  dockOverflowItem,
  dockOverflowState,
  requestMark,
  type FlowAnchor,
} from './actionFlow';
import { BoardCanvas, type Anchor } from './BoardCanvas';
import { BoardEmptyState } from './BoardEmptyState';
import { BoardBackgroundView } from './BoardBackgroundView';
import { BoardLayoutDialog } from './BoardLayoutDialog';
import { boardShareOffer, SHARE_FILES_MAX } from './boardShare';
import { openShareDialog } from '../../../core/share/shareStore';
import { BoardRunDetail, BoardRunStrip } from './BoardRunViews';
import {
  boardUiState,
  clearBoardRequest,
  openBoard,
  requestBoardBackground,
  requestBoardReview,
  selectBoard,
} from './boardUiState';
import { pageFilePath, type BoardPageCommand } from './canvasModel';
import {
  askHandOff,
  changeBoardHandOff,
  buildBoardHandOff,
  fixDeclarationHandOff,
  fixTileHandOff,
  handOffToAgent,
  tileProblem,
  type T,
} from './handOff';
import {
  boardHealthSummary,
  changeName,
  CHIP_WORD,
  dockInlineCount,
  keyboardUp,
  freshnessAt,
  freshnessText,
  paneContent,
  paneKey,
  paneLayout,
  phoneDockSplit,
  problemsLine,
  relatedFailedRun,
  sourceName,
  staleSources,
  trustBanner,
  visibleTiles,
  type PaneText,
} from './paneModel';
import { useBoardPaneServices, type BoardPaneWorkspace } from './paneServices';

export type { BoardPaneWorkspace } from './paneServices';
import { useBoardsSnapshot } from './useBoards';
import { dismissedRuns, dismissRunFailure } from './useBoards';
import { useNowEvery } from '../../hooks/useNowEvery';

function useBoardsText(): { t: T; say: (text: PaneText) => string; lang: string } {
  const { t: translate, i18n: inst } = useTranslation('boards', { i18n });
  const t: T = (key, params) => translate(key, params ?? {}) as string;
  const say = (text: PaneText): string => {
    if ('text' in text) return text.text;
    const params: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(text.params ?? {}))
      params[k] = v && typeof v === 'object' ? say(v as PaneText) : v;
    return t(text.key, params);
  };
  return { t, say, lang: inst.resolvedLanguage || inst.language || 'en-US' };
}

const useClock = (ms: number) => useNowEvery(ms);

const isField = (el: Element | null) =>
  !!el && (['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName) || (el as HTMLElement).isContentEditable);

/** Whether the on-screen keyboard is up (watched only when `enabled`, that is on phones). */
function useKeyboardUp(enabled: boolean): boolean {
  const [up, setUp] = useState(false);
  useEffect(() => {
    if (!enabled) return undefined;
    let width = window.innerWidth;
    let tallest = 0;
    const measure = () => {
      const height = window.visualViewport?.height ?? window.innerHeight;
      if (window.innerWidth !== width) {
        width = window.innerWidth;
        tallest = 0;
      }
      tallest = Math.max(tallest, height);
      setUp(keyboardUp({ editing: isField(document.activeElement), height, tallest }));
    };
    measure();
    window.visualViewport?.addEventListener('resize', measure);
    window.addEventListener('resize', measure);
    document.addEventListener('focusin', measure);
    document.addEventListener('focusout', measure);
    return () => {
      window.visualViewport?.removeEventListener('resize', measure);
      window.removeEventListener('resize', measure);
      document.removeEventListener('focusin', measure);
      document.removeEventListener('focusout', measure);
    };
  }, [enabled]);
  return enabled && up;
}

/** The pane host: a workspace's selected board, or why there is none. */
export function BoardPane({
  workspace,
  sessionId,
  onClose,
  active = true,
}: {
  workspace: BoardPaneWorkspace | null;
  sessionId: string | null;
  onClose?: () => void;
  /** False while the pane sits in a hidden tab: its keys are off then. */
  active?: boolean;
}) {
  const { t } = useBoardsText();
  const snapshot = useBoardsSnapshot();
  const selected = boardUiState((s) => (workspace ? s.selected[workspace.id] : undefined));
  const record = workspace ? snapshot?.workspaces[workspace.id] : undefined;
  const host = useBoardsRuntime().host;
  const content = paneContent({
    workspaceId: workspace?.id,
    active: !!snapshot?.active,
    boards: record,
    selected,
  });
  // A workspace the host has no record of is scanned when the pane asks for it.
  const missing = !!workspace && !!snapshot?.active && !record;
  useEffect(() => {
    if (missing && workspace) void host?.scan(workspace.id);
  }, [missing, workspace, host]);

  let body: ReactNode;
  if (content.kind === 'no-workspace')
    body = <p className="p-4 text-sm text-[var(--qv-muted)]">{t('pane.noWorkspace')}</p>;
  else if (content.kind === 'inactive')
    body = (
      <div className="p-4 text-sm" data-testid="board-inactive">
        <h3 className="mb-1 font-semibold">{t('pane.inactive.title')}</h3>
        <p className="text-[var(--qv-muted)]">{t('pane.inactive.body')}</p>
      </div>
    );
  else if (content.kind === 'loading')
    body = (
      <div className="flex flex-1 items-center justify-center" data-testid="board-loading">
        <span className="qv-spinner inline-block h-4 w-4" aria-label={t('pane.loading')} />
      </div>
    );
  else if (content.kind === 'empty') body = <BoardEmptyState workspace={workspace!} onClose={onClose} />;
  else
    body = (
      <BoardPaneView
        key={content.view.board.key}
        view={content.view}
        workspace={workspace!}
        sessionId={sessionId}
        pausedAll={!!snapshot?.pausedAll}
        onClose={onClose}
        active={active}
      />
    );
  return <PaneRoot>{body}</PaneRoot>;
}

function PaneRoot({ children }: { children: ReactNode }) {
  const root = useRef<HTMLDivElement>(null);
  const [compact, setCompact] = useState(false);
  useLayoutEffect(() => {
    const el = root.current;
    if (!el || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(() => setCompact(el.getBoundingClientRect().height < 480));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return (
    <div
      ref={root}
      className="relative flex h-full min-h-0 flex-col"
      data-testid="board-pane"
      {...(compact ? { 'data-compact-height': '' } : {})}
    >
      {children}
    </div>
  );
}

type AskMode = { mode: 'ask'; tile?: string } | { mode: 'edit' } | { mode: 'create' };

interface OpenFlow {
  action: BoardAction;
  start: FlowStart;
  at: number;
  anchor: FlowAnchor;
  area: { width: number; height: number };
}

function BoardPaneView({
  view,
  workspace,
  sessionId,
  pausedAll,
  onClose,
  active,
}: {
  view: BoardView;
  workspace: BoardPaneWorkspace;
  sessionId: string | null;
  pausedAll: boolean;
  onClose?: () => void;
  active: boolean;
}) {
  const { t, say, lang } = useBoardsText();
  const services = useBoardPaneServices();
  const phone = useIsPhone();
  const runtime = useBoardsRuntime();
  const board = view.board;
  const manifest = board.manifest;
  const now = useClock(5000);
  const tiles = useMemo(() => visibleTiles(view), [view]);
  const layout = paneLayout(view, phone);
  const keyboard = useKeyboardUp(layout.phoneDock);
  const [flow, setFlow] = useState<OpenFlow | null>(null);
  const [ask, setAsk] = useState<(AskMode & { anchor?: Anchor }) | null>(null);
  const waitingAsk = useRef<{ tile: string; timer: ReturnType<typeof setTimeout> } | null>(null);
  const [dismissedFingerprint, setDismissedFingerprint] = useState<string | undefined>(() =>
    dismissedCards.get(board.key),
  );

  // Shown boards refresh their "while visible" sources.
  useEffect(() => runtime?.host.watch(board.key), [runtime, board.key]);

  // The flow opens next to what started it: a button or a place the page names. Started from
  // elsewhere (the "More" menu, a shortcut, a request without a place) it opens beside the
  // action's own control when shown, else beside the "More" button, else at the corner mark.
  const body = useRef<HTMLDivElement>(null);
  const controlsOf = (action: string, el: HTMLElement): FlowAnchor => {
    const scope = el.parentElement ?? el;
    const own = [...scope.querySelectorAll<HTMLElement>('[data-board-action]')]
      .filter(
        (b) => b.dataset.boardAction === action && !b.closest('[aria-hidden="true"],[data-testid="board-action-flow"]'),
      )
      .map((b) => anchorWithin(b, el));
    const more = scope.querySelector('[data-testid="board-dock-more"],[data-testid="board-phone-more"]');
    return controlAnchor({ own, more: more ? anchorWithin(more, el) : undefined });
  };
  const openFlow = (action: BoardAction, start: FlowStart, from?: Element | FlowAnchor) => {
    const el = body.current;
    const rect = el?.getBoundingClientRect();
    const anchor =
      from instanceof Element
        ? el
          ? anchorWithin(from, el)
          : requestMark()
        : (from ?? (el ? controlsOf(action.id, el) : requestMark()));
    setFlow({ action, start, at: Date.now(), anchor, area: { width: rect?.width ?? 0, height: rect?.height ?? 0 } });
  };

  const refreshAll = () => runtime?.host.refreshAll(board.key);

  const openAsk = (mode: AskMode, anchor?: Anchor) => setAsk({ ...mode, ...(anchor ? { anchor } : {}) });

  // Requests from anywhere in the app that name this board.
  const runRequest = boardUiState((s) => s.runRequest);
  useEffect(() => {
    if (!runRequest || runRequest.boardKey !== board.key) return;
    clearBoardRequest('runRequest');
    const action = manifest.actions.find((a) => a.id === runRequest.action);
    if (!action) {
      showToast('warn', t('flow.noAction', { action: runRequest.action }));
      return;
    }
    const { anchor } = runRequest;
    const box = body.current?.getBoundingClientRect();
    // A request's point, moved from the window into the pane body.
    const mark = anchor
      ? requestMark({ x: anchor.x - (box?.left ?? 0), y: anchor.y - (box?.top ?? 0), w: anchor.w })
      : undefined;
    openFlow(action, { origin: 'request', preset: runRequest.params ?? {} }, mark);
    // The request is taken once.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [runRequest, board.key]);

  const askRequest = boardUiState((s) => s.askRequest);
  useEffect(() => {
    if (!askRequest || askRequest.boardKey !== board.key) return;
    clearBoardRequest('askRequest');
    if (!askRequest.tile) return openAsk({ mode: 'ask' });
    // Wait a moment for the page to report where the tile is, then open at the toolbar.
    const tile = askRequest.tile;
    const timer = setTimeout(() => {
      waitingAsk.current = null;
      openAsk({ mode: 'ask', tile });
    }, ASK_ANCHOR_WAIT_MS);
    if (waitingAsk.current) clearTimeout(waitingAsk.current.timer);
    waitingAsk.current = { tile, timer };
    // Taking the request re-runs this effect: the wait is cancelled only when the pane goes.
  }, [askRequest, board.key]);
  useEffect(
    () => () => {
      if (waitingAsk.current) clearTimeout(waitingAsk.current.timer);
    },
    [],
  );

  // The background-activity view, asked for by the more menu, the stale button or anyone else.
  const backgroundRequest = boardUiState((s) => s.background);
  const [backgroundOf, setBackgroundOf] = useState<string | null>(null);
  useEffect(() => {
    if (!backgroundRequest || backgroundRequest.boardKey !== board.key) return;
    clearBoardRequest('background');
    setBackgroundOf(board.key);
  }, [backgroundRequest, board.key]);

  const review = boardUiState((s) => s.review);
  useEffect(() => {
    if (!review || review.boardKey !== board.key) return;
    clearBoardRequest('review');
    void runtime?.host.requestReview(board.key);
  }, [review, board.key, runtime]);

  const runDetail = boardUiState((s) => s.runDetail);
  const detailRun =
    runDetail && runDetail.boardKey === board.key
      ? ((view.runs as BoardRun[]).find((r) => r.id === runDetail.runId) ?? runtime?.runs.findRun(runDetail.runId))
      : undefined;

  const handOff = async (text: { text: string; title: string }, mode: 'current' | 'new') => {
    const { sessionId: target } = await handOffToAgent(services.handOff, {
      ...text,
      workspaceId: board.workspaceId,
      mode,
      currentSessionId: sessionId,
    });
    if (target) {
      onClose?.();
      services.showSession(target);
    }
    return target;
  };

  const onCommand = (command: BoardPageCommand, anchor?: Anchor) => {
    switch (command.cmd) {
      case 'size':
        return;
      case 'collapse': {
        const collapsed = new Set(view.prefs.collapsedTiles ?? []);
        if (command.collapsed) collapsed.add(command.tile);
        else collapsed.delete(command.tile);
        runtime?.host.setPrefs(board.key, { collapsedTiles: [...collapsed] });
        return;
      }
      case 'run': {
        const action = manifest.actions.find((a) => a.id === command.action);
        if (!action) {
          showToast('warn', t('flow.noAction', { action: command.action }));
          return;
        }
        const page = command.page || tiles.some((tile) => tile.view === 'html');
        openFlow(action, { origin: 'request', preset: command.params, page }, anchor);
        return;
      }
      case 'refresh': {
        const tile = manifest.tiles.find((x) => x.id === command.tile);
        for (const source of tile?.data ?? [])
          void runtime?.host.refreshSource(board.key, source, { reason: 'manual' });
        return;
      }
      case 'refresh-source':
        if (manifest.data[command.source])
          void runtime?.host.refreshSource(board.key, command.source, { reason: 'manual' });
        return;
      case 'ask':
        openAsk({ mode: 'ask', ...(command.tile ? { tile: command.tile } : {}) }, anchor);
        return;
      case 'tile-at': {
        const waiting = waitingAsk.current;
        if (!waiting || waiting.tile !== command.tile) return;
        clearTimeout(waiting.timer);
        waitingAsk.current = null;
        openAsk({ mode: 'ask', tile: command.tile }, anchor);
        return;
      }
      case 'fix': {
        const tile = manifest.tiles.find((x) => x.id === command.tile);
        if (tile) void handOff(fixTileHandOff(t, board, tile, tileProblem(t, view, tile)), 'new');
        return;
      }
      case 'file': {
        const path = pageFilePath(command.path);
        if (path) services.openFile(`${board.root}/${path}`, board.root);
        return;
      }
    }
  };

  // Keys: r refreshes, / asks, an action's shortcut starts its flow.
  useEffect(() => {
    if (!active) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || typingTarget(event.target)) return;
      const key = paneKey(event, manifest, /mac/i.test(navigator.platform));
      if (!key) return;
      event.preventDefault();
      if (key.kind === 'refresh') void refreshAll();
      else if (key.kind === 'ask') openAsk({ mode: 'ask' });
      else {
        const action = manifest.actions.find((a) => a.id === key.action);
        if (action) openFlow(action, { origin: 'click' });
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
    // The handlers read the current board.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [manifest, active]);

  const dismissCard = () => {
    dismissedCards.set(board.key, board.fingerprint);
    setDismissedFingerprint(board.fingerprint);
  };

  return (
    <>
      <BoardToolbar
        view={view}
        workspace={workspace}
        now={now}
        pausedAll={pausedAll}
        t={t}
        say={say}
        lang={lang}
        onAsk={(mode) => openAsk(mode)}
        onRefresh={refreshAll}
      />
      <BoardTrustBanner
        view={view}
        t={t}
        dismissedFingerprint={dismissedFingerprint}
        onDismiss={dismissCard}
        onOpenFile={(path) => services.openFile(`${board.dir}/${path}`, board.root)}
      />
      <BoardProblems view={view} t={t} say={say} onFix={() => void handOff(fixDeclarationHandOff(t, board), 'new')} />
      {layout.dock ? (
        <BoardActionDock view={view} now={now} t={t} onOpen={(a, at) => openFlow(a, { origin: 'click' }, at)} />
      ) : null}
      <div ref={body} className="relative flex min-h-0 flex-1 flex-col" data-testid="board-body">
        {layout.body === 'grid' ? (
          <div
            className="grid grid-cols-2 gap-2 p-3"
            role="group"
            aria-label={t('pane.actions')}
            data-testid="board-action-grid"
          >
            {manifest.actions.map((action) => (
              <BoardActionButton
                key={action.id}
                view={view}
                action={action}
                now={now}
                t={t}
                variant="grid"
                onOpen={(a, at) => openFlow(a, { origin: 'click' }, at)}
              />
            ))}
          </div>
        ) : (
          <BoardCanvas
            view={view}
            tiles={tiles}
            paused={pausedAll || !!view.prefs.paused}
            lang={lang}
            onCommand={onCommand}
            onOpenUrl={services.openUrl}
          />
        )}
        {flow ? (
          <BoardActionFlow
            key={flow.at}
            view={view}
            action={flow.action}
            start={flow.start}
            t={t}
            services={services}
            sessionId={sessionId}
            anchor={flow.anchor}
            area={flow.area}
            onClose={() => setFlow((f) => (f?.at === flow.at ? null : f))}
          />
        ) : null}
        {ask ? (
          <BoardAskPopover
            view={view}
            ask={ask}
            t={t}
            hasSession={!!sessionId}
            onClose={() => setAsk(null)}
            onSend={async (text, mode) => {
              const tile = ask.mode === 'ask' && ask.tile ? manifest.tiles.find((x) => x.id === ask.tile) : undefined;
              const request =
                ask.mode === 'ask'
                  ? askHandOff(t, board, text, tile)
                  : ask.mode === 'edit'
                    ? changeBoardHandOff(t, board, text)
                    : buildBoardHandOff(t, text);
              if (await handOff(request, mode)) setAsk(null);
            }}
          />
        ) : null}
        {backgroundOf === board.key ? (
          <BoardBackgroundView
            view={view}
            now={now}
            pausedAll={pausedAll}
            t={t}
            say={say}
            lang={lang}
            onClose={() => setBackgroundOf(null)}
          />
        ) : null}
        {detailRun ? (
          <div className="absolute inset-0 z-30 flex flex-col bg-[var(--qv-bg)]">
            <BoardRunDetail
              run={detailRun}
              boardTitle={manifest.title}
              boardId={board.id}
              sessionId={sessionId}
              onClose={() => clearBoardRequest('runDetail')}
            />
          </div>
        ) : null}
      </div>
      {layout.phoneDock && !keyboard ? (
        <BoardPhoneDock view={view} now={now} t={t} onOpen={(a, at) => openFlow(a, { origin: 'click' }, at)} />
      ) : null}
      <BoardRunStrip workspaceId={board.workspaceId} sessionId={sessionId} />
    </>
  );
}

export const ASK_ANCHOR_WAIT_MS = 600;

/** The fingerprint for which each board's change card was dismissed, for this run of the app. */
const dismissedCards = new Map<string, string>();

function typingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName)) return true;
  return !!target.closest('[role="dialog"],[role="menu"],[role="alertdialog"]');
}

const TONE_CLASS: Record<string, string> = {
  muted: 'text-[var(--qv-muted)]',
  ok: 'text-[var(--qv-ok,#16a34a)]',
  warn: 'text-[var(--qv-warn,#d97706)]',
  bad: 'text-[var(--qv-danger,#dc2626)]',
};

function BoardToolbar({
  view,
  workspace,
  now,
  pausedAll,
  t,
  say,
  lang,
  onAsk,
  onRefresh,
}: {
  view: BoardView;
  workspace: BoardPaneWorkspace;
  now: number;
  pausedAll: boolean;
  t: T;
  say: (text: PaneText) => string;
  lang: string;
  onAsk(mode: AskMode): void;
  onRefresh(): Promise<unknown> | undefined;
}) {
  const board = view.board;
  const manifest = board.manifest;
  const snapshot = useBoardsSnapshot();
  const boards = snapshot?.workspaces[workspace.id]?.boards ?? [];
  const [about, setAbout] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const health = boardHealthSummary(view);
  const label = say(health.label);
  const word = health.tone === 'muted' ? label : t(CHIP_WORD[health.tone]);
  const at = freshnessAt(view, pausedAll);
  const fresh = say(freshnessText(at, now, (time) => formatBoardValue(time, 'ago', now, lang)));
  const stale = staleSources(view, now, pausedAll);
  const anyRunning = Object.values(view.sources).some((s) => s.running);
  const switcher: MenuEntry[] = [
    { kind: 'label', label: t('pane.switcher.heading', { workspace: workspace.name }) },
    ...boards.map((b): MenuEntry => ({
      label: b.board.manifest.title,
      leading: <BoardIcon name={b.board.manifest.icon} fallback="dashboard" size={13} />,
      checked: b.board.key === board.key,
      ...(b.health.health !== 'ok' ? { dot: t(`health.${b.health.health}`) } : {}),
      testId: 'board-switcher-item',
      onSelect: () => selectBoard(workspace.id, b.board.key),
    })),
    { kind: 'separator' },
    { label: t('pane.switcher.new'), onSelect: () => onAsk({ mode: 'create' }) },
  ];
  return (
    <div className="shrink-0 border-b border-[var(--qv-border)] px-3 py-2" data-testid="board-toolbar">
      <div className="flex items-center gap-2">
        <Menu
          label={t('pane.switcher.label')}
          testId="board-switcher"
          align="start"
          trigger={
            <span className="flex items-center gap-1.5 text-sm font-semibold">
              <BoardIcon name={manifest.icon} fallback="dashboard" size={14} />
              <span className="truncate">{manifest.title}</span>
            </span>
          }
          entries={switcher}
        />
        <button
          type="button"
          className={`rounded-full px-2 py-0.5 text-xs ${TONE_CLASS[health.tone]}`}
          data-testid="board-health"
          data-tone={health.tone}
          title={label}
          onClick={() => health.tile && openBoard(board.key, health.tile)}
        >
          {word}
          {word !== label ? <span className="ml-1 text-[var(--qv-muted)]">{label}</span> : null}
        </button>
        <span className="flex-1" />
        {manifest.description ? (
          <button
            type="button"
            className="qv-icon-btn"
            aria-label={t('pane.about')}
            aria-pressed={about}
            title={about ? t('pane.about') : manifest.description}
            onClick={() => setAbout((v) => !v)}
          >
            ⓘ
          </button>
        ) : null}
        <button
          type="button"
          className="qv-icon-btn"
          aria-label={t('pane.refreshAll')}
          title={`${t('pane.refreshAll')} · ${fresh}`}
          disabled={refreshing}
          data-testid="board-refresh-all"
          data-spinning={refreshing || anyRunning ? '' : undefined}
          onClick={() => {
            setRefreshing(true);
            void Promise.resolve(onRefresh()).finally(() => setRefreshing(false));
          }}
        >
          ↻
        </button>
        <button
          type="button"
          className="qv-icon-btn"
          aria-label={t('pane.askAgent')}
          onClick={() => onAsk({ mode: 'ask' })}
        >
          ✦
        </button>
        <BoardMoreMenu view={view} workspace={workspace} t={t} lang={lang} onAsk={onAsk} />
      </div>
      <div className="mt-1 flex items-center gap-2 text-xs text-[var(--qv-muted)]">
        <span data-testid="board-freshness" title={at !== undefined ? new Date(at).toLocaleString(lang) : undefined}>
          {fresh}
        </span>
        {stale.length ? (
          <button
            type="button"
            className="text-[var(--qv-warn,#d97706)] underline-offset-2 hover:underline"
            data-testid="board-stale"
            title={t('pane.staleTitle', { names: stale.map((id) => sourceName(manifest, id)).join('、') })}
            onClick={() => requestBoardBackground(board.key)}
          >
            {t('pane.stale', { count: stale.length })}
          </button>
        ) : null}
      </div>
      {about && manifest.description ? <p className="mt-1 text-xs">{manifest.description}</p> : null}
    </div>
  );
}

function BoardMoreMenu({
  view,
  workspace,
  t,
  lang,
  onAsk,
}: {
  view: BoardView;
  workspace: BoardPaneWorkspace;
  t: T;
  lang: string;
  onAsk(mode: AskMode): void;
}) {
  const services = useBoardPaneServices();
  const phone = useIsPhone();
  const runtime = useBoardsRuntime();
  const board = view.board;
  const [removing, setRemoving] = useState(false);
  const [editing, setEditing] = useState(false);
  const host = runtime?.host;
  const deps = host ? { ...services.files, host } : undefined;
  const background =
    Object.values(board.manifest.data).filter((s) => s.refresh === 'background' && !s.file).length +
    board.manifest.actions.filter((a) => a.schedule).length;
  const others = services.otherWorkspaces(workspace.id);
  const localDesktop = services.local && !phone;
  const entries: MenuEntry[] = [
    { label: t('pane.layout.menu'), testId: 'board-edit-layout', onSelect: () => setEditing(true) },
    {
      label: t('pane.more.askChange'),
      onSelect: () => onAsk({ mode: 'edit' }),
    },
    {
      label: t('pane.more.background'),
      badge: background ? t('pane.more.inBackground', { count: background }) : t('pane.more.nothingInBackground'),
      onSelect: () => requestBoardBackground(board.key),
    },
    {
      label: t('pane.more.notifyAgent'),
      checked: !!view.prefs.notifyAgent,
      onSelect: () => host?.setPrefs(board.key, { notifyAgent: !view.prefs.notifyAgent }),
    },
    ...(view.trust !== 'approved'
      ? [{ label: t('pane.more.review'), testId: 'board-more-review', onSelect: () => requestBoardReview(board.key) }]
      : []),
    { kind: 'label', label: t('pane.more.exportHeading') },
    ...(localDesktop && deps
      ? [
          {
            label: t('pane.more.exportPackage'),
            badge: '.zip',
            testId: 'board-export-package',
            onSelect: () => void exportBoardPackage(deps, view),
          },
        ]
      : []),
    ...(deps
      ? [
          {
            label: t('pane.more.exportSnapshot'),
            badge: 'HTML',
            onSelect: () => void exportBoardSnapshot(deps, view),
          },
        ]
      : []),
    {
      label: t('pane.share.menu'),
      testId: 'board-share',
      onSelect: () =>
        openShareDialog(async () => {
          if (!host) throw new Error(t('pane.inactive.title'));
          const offer = boardShareOffer(view, await host.readBoardFiles(board.key, SHARE_FILES_MAX), t, lang);
          if (!offer.ok) throw new Error(`${t('export.secrets')}\n${offer.hits.join('\n')}`);
          return offer.source;
        }),
    },
    ...(localDesktop && deps && others.length
      ? [
          {
            kind: 'submenu',
            label: t('pane.more.copyToWorkspace'),
            testId: 'board-copy-to',
            entries: others.map((w): MenuEntry => ({
              label: w.name,
              onSelect: () => void copyBoardToWorkspace(deps, view, w.id),
            })),
          } satisfies MenuEntry,
        ]
      : []),
    { kind: 'separator' },
    ...(localDesktop ? [{ label: t('pane.more.reveal'), onSelect: () => services.revealFolder(board.dir) }] : []),
    { label: t('pane.more.openJson'), onSelect: () => services.openFile(`${board.dir}/board.json`, board.root) },
    { label: t('pane.more.remove'), danger: true, testId: 'board-remove', onSelect: () => setRemoving(true) },
  ];
  return (
    <>
      <Menu label={t('pane.more.label')} testId="board-more" trigger={<span aria-hidden>⋯</span>} entries={entries} />
      {editing ? <BoardLayoutDialog view={view} t={t} onClose={() => setEditing(false)} /> : null}
      {removing ? (
        <div
          role="alertdialog"
          aria-label={t('pane.remove.title', { board: board.manifest.title })}
          className="board-popover absolute right-2 top-12 z-40 w-80 rounded-lg border border-[var(--qv-border)] bg-[var(--qv-surface)] p-3 text-xs shadow-lg"
        >
          <h3 className="mb-1 text-sm font-semibold">{t('pane.remove.title', { board: board.manifest.title })}</h3>
          <p className="mb-3">{t('pane.remove.body', { dir: board.dir })}</p>
          <div className="flex justify-end gap-2">
            <button type="button" className="qv-btn qv-btn-ghost" onClick={() => setRemoving(false)}>
              {t('flow.cancel')}
            </button>
            <button
              type="button"
              className="qv-btn qv-btn-danger"
              onClick={() => {
                setRemoving(false);
                if (!host) return;
                host
                  .removeBoard(board.key, (key) => runtime.runs.cancelBoard(key))
                  .then(() => showToast('ok', t('pane.remove.done')))
                  .catch((error: unknown) =>
                    showToast('danger', error instanceof Error ? error.message : String(error)),
                  );
              }}
            >
              {t('pane.remove.confirm')}
            </button>
          </div>
        </div>
      ) : null}
    </>
  );
}

function BoardTrustBanner({
  view,
  t,
  dismissedFingerprint,
  onDismiss,
  onOpenFile,
}: {
  view: BoardView;
  t: T;
  dismissedFingerprint: string | undefined;
  onDismiss(): void;
  onOpenFile(path: string): void;
}) {
  const runtime = useBoardsRuntime();
  const banner = trustBanner(view, dismissedFingerprint);
  const board = view.board;
  const review = () => requestBoardReview(board.key);
  if (banner.kind === 'none') return null;
  if (banner.kind === 'pending')
    return (
      <div
        className="mx-3 mt-2 rounded-lg border border-[var(--qv-warn,#d97706)] p-2 text-xs"
        role="status"
        data-testid="board-trust-pending"
      >
        <p className="font-semibold">{t('pane.trust.pendingTitle')}</p>
        <p className="text-[var(--qv-muted)]">{t('pane.trust.pendingBody', { count: banner.count })}</p>
        <button type="button" className="qv-btn qv-btn-brand mt-2" data-testid="board-trust-review" onClick={review}>
          {t('pane.trust.review')}
        </button>
      </div>
    );
  if (banner.kind === 'link')
    return (
      <button
        type="button"
        className="mx-3 mt-2 text-left text-xs text-[var(--qv-warn,#d97706)] underline"
        data-testid="board-change-link"
        onClick={review}
      >
        {t('pane.trust.changesToConfirm', { count: banner.count })}
      </button>
    );
  const related = relatedFailedRun(view, dismissedRuns);
  const relatedAction = related
    ? (board.manifest.actions.find((a) => a.id === related.action)?.title ?? related.title)
    : undefined;
  return (
    <div
      className="mx-3 mt-2 rounded-lg border border-[var(--qv-warn,#d97706)] p-2 text-xs"
      data-testid="board-change-card"
    >
      <p className="font-semibold">
        {t('pane.trust.changedTitle')}
        {related?.fixSessionId ? (
          <span className="ml-1 font-normal text-[var(--qv-muted)]">{t('pane.trust.byAgent')}</span>
        ) : null}
      </p>
      <ul className="my-1">
        {banner.shown.map((change) => {
          const { name, open } = changeName(board.manifest, change);
          return (
            <li key={`${change.kind}:${change.id}`} className="flex items-center gap-1.5">
              <span className="rounded bg-[var(--qv-surface-2)] px-1">{t(`pane.trust.badge.${change.change}`)}</span>
              <span className="truncate">{name}</span>
              {open ? (
                <button type="button" className="underline" onClick={() => onOpenFile(open)}>
                  {t('pane.trust.open')}
                </button>
              ) : null}
            </li>
          );
        })}
        {banner.more ? (
          <li className="text-[var(--qv-muted)]">{t('pane.trust.more', { count: banner.more })}</li>
        ) : null}
      </ul>
      <p className="text-[var(--qv-muted)]">{t('pane.trust.note')}</p>
      <div className="mt-2 flex flex-wrap gap-2">
        <button type="button" className="qv-btn qv-btn-ghost" onClick={onDismiss}>
          {t('pane.trust.later')}
        </button>
        <button type="button" className="qv-btn qv-btn-ghost" onClick={review}>
          {t('pane.trust.seeChanges')}
        </button>
        <button
          type="button"
          className="qv-btn qv-btn-brand"
          data-testid="board-trust-enable"
          onClick={() => void runtime?.host.approveBoard(board.key)}
        >
          {t('review.enable')}
        </button>
        {related && relatedAction ? (
          <button
            type="button"
            className="qv-btn qv-btn-ghost"
            onClick={() => {
              void runtime?.host.approveBoard(board.key).then(() => {
                dismissRunFailure(runtime.host, related);
                clearBoardRequest('runDetail');
                boardUiState.setState({ runDetail: { boardKey: board.key, runId: related.id } });
              });
            }}
          >
            {t('pane.trust.approveRerun', { action: relatedAction })}
          </button>
        ) : null}
      </div>
    </div>
  );
}

export const PROBLEMS_SHOWN = 10;

function BoardProblems({
  view,
  t,
  say,
  onFix,
}: {
  view: BoardView;
  t: T;
  say: (text: PaneText) => string;
  onFix(): void;
}) {
  const [open, setOpen] = useState(false);
  const line = problemsLine(view);
  if (!line) return null;
  const problems = view.board.problems.filter((p) => p.level === 'error').slice(0, PROBLEMS_SHOWN);
  return (
    <div
      className="mx-3 mt-2 rounded-lg border border-[var(--qv-danger,#dc2626)] p-2 text-xs"
      data-testid="board-problems"
    >
      <div className="flex items-center gap-2">
        <button type="button" className="flex-1 text-left" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
          {say(line)}
        </button>
        <button type="button" className="qv-btn qv-btn-ghost" data-testid="board-problems-fix" onClick={onFix}>
          {t('tile.fix')}
        </button>
      </div>
      {open ? (
        <ul className="mt-1">
          {problems.map((p, i) => (
            <li key={i}>
              <code>{p.where}</code> {p.message}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

function BoardActionDock({
  view,
  now,
  t,
  onOpen,
}: {
  view: BoardView;
  now: number;
  t: T;
  onOpen(action: BoardAction, at?: Element): void;
}) {
  const actions = view.board.manifest.actions;
  const { host } = useBoardsRuntime();
  const row = useRef<HTMLDivElement>(null);
  const measure = useRef<HTMLDivElement>(null);
  const [inline, setInline] = useState(actions.length);
  useLayoutEffect(() => {
    const el = row.current;
    const sample = measure.current;
    if (!el || !sample || typeof ResizeObserver === 'undefined') return undefined;
    const layoutRow = () => {
      const buttons = [...sample.querySelectorAll<HTMLElement>('[data-measure="action"]')].map((b) => b.offsetWidth);
      const more = [...sample.querySelectorAll<HTMLElement>('[data-measure="more"]')].map((b) => b.offsetWidth);
      const gap = parseFloat(getComputedStyle(el).columnGap) || 0;
      const width = el.clientWidth;
      // An unmeasured row (hidden pane) keeps every action inline.
      setInline(width > 0 ? dockInlineCount(buttons, more, gap, width) : actions.length);
    };
    const observer = new ResizeObserver(layoutRow);
    observer.observe(el);
    observer.observe(sample);
    layoutRow();
    return () => observer.disconnect();
  }, [actions.length]);
  const shown = actions.slice(0, inline);
  const rest = actions.slice(inline);
  const overflow = dockOverflowState(
    view,
    rest.map((a) => a.id),
    dismissedRuns,
  );
  const moreLabel = [
    t('pane.dock.more', { count: rest.length }),
    overflow.running ? t('runView.status.running') : '',
    overflow.failed ? t('flow.failed') : '',
  ]
    .filter(Boolean)
    .join(' · ');
  return (
    <div className="relative shrink-0 px-3 pt-2">
      <div ref={row} className="flex items-center gap-1.5" data-testid="board-action-dock">
        {shown.map((action) => (
          <BoardActionButton key={action.id} view={view} action={action} now={now} t={t} onOpen={onOpen} />
        ))}
        {rest.length ? (
          <Menu
            label={moreLabel}
            testId="board-dock-more"
            trigger={
              <span className="relative flex items-center gap-1 text-xs" data-state={overflow.state}>
                {overflow.state === 'failed' ? (
                  <span aria-hidden className="text-[var(--qv-danger,#dc2626)]">
                    ✕
                  </span>
                ) : overflow.state === 'running' ? (
                  <span aria-hidden className="qv-spinner inline-block h-3 w-3 shrink-0" />
                ) : (
                  <span aria-hidden>⋯</span>
                )}
                {rest.length}
                {overflow.running && overflow.failed ? (
                  <span
                    aria-hidden
                    data-testid="board-dock-more-dot"
                    className="absolute -right-1 -top-1 h-1.5 w-1.5 rounded-full bg-[var(--qv-ok,#16a34a)]"
                  />
                ) : null}
              </span>
            }
            entries={[
              { kind: 'label', label: t('pane.actions') },
              ...rest.map((action): MenuEntry => {
                const item = dockOverflowItem(view, action, {
                  approved: host.isItemApproved(view.board.key, 'action', action.id),
                  dismissed: dismissedRuns,
                  now,
                  failedText: t('flow.failed'),
                });
                return {
                  label: action.title,
                  testId: `board-dock-more-${action.id}`,
                  disabled: item.disabled,
                  leading: <ActionStateMark action={action} state={item.state} />,
                  ...(item.trailing
                    ? {
                        trailing: (
                          <span className="ml-2 text-xs text-[var(--qv-muted)] tabular-nums">{item.trailing}</span>
                        ),
                      }
                    : {}),
                  onSelect: () => onOpen(action),
                };
              }),
            ]}
          />
        ) : null}
      </div>
      <div ref={measure} aria-hidden className="pointer-events-none invisible absolute left-0 top-0 flex gap-1.5">
        {actions.map((action) => (
          <span key={action.id} data-measure="action" className="qv-btn whitespace-nowrap text-xs">
            ⚡ {action.title}
          </span>
        ))}
        {actions.map((action, i) => (
          <span key={`more-${action.id}`} data-measure="more" className="qv-icon-btn text-xs">
            ⋯ {i + 1}
          </span>
        ))}
      </div>
    </div>
  );
}

function BoardPhoneDock({
  view,
  now,
  t,
  onOpen,
}: {
  view: BoardView;
  now: number;
  t: T;
  onOpen(action: BoardAction, at?: Element): void;
}) {
  const manifest = view.board.manifest;
  const { shown, more } = phoneDockSplit(manifest);
  const byId = (id: string) => manifest.actions.find((a) => a.id === id)!;
  return (
    <div
      className="grid h-[68px] shrink-0 gap-1 border-t border-[var(--qv-border)] px-2 py-1"
      style={{ gridTemplateColumns: `repeat(${shown.length + (more.length ? 1 : 0)}, minmax(0, 1fr))` }}
      data-testid="board-phone-dock"
    >
      {shown.map((id) => (
        <BoardActionButton key={id} view={view} action={byId(id)} now={now} t={t} variant="phone" onOpen={onOpen} />
      ))}
      {more.length ? (
        <Menu
          label={t('pane.dock.more', { count: more.length })}
          testId="board-phone-more"
          trigger={<span aria-hidden>⋯</span>}
          entries={more.map((id): MenuEntry => ({ label: byId(id).title, onSelect: () => onOpen(byId(id)) }))}
        />
      ) : null}
    </div>
  );
}

function BoardAskPopover({
  view,
  ask,
  t,
  hasSession,
  onClose,
  onSend,
}: {
  view: BoardView;
  ask: AskMode & { anchor?: Anchor };
  t: T;
  hasSession: boolean;
  onClose(): void;
  onSend(text: string, mode: 'current' | 'new'): Promise<void>;
}) {
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const board = view.board;
  const tile = ask.mode === 'ask' && ask.tile ? board.manifest.tiles.find((x) => x.id === ask.tile) : undefined;
  const kind = ask.mode === 'ask' ? (tile ? 'askTile' : 'askBoard') : ask.mode;
  const title =
    kind === 'askTile'
      ? t('pane.ask.askTitle', { target: tile!.title ?? tile!.id })
      : kind === 'askBoard'
        ? t('pane.ask.askTitle', { target: board.manifest.title })
        : kind === 'edit'
          ? t('pane.ask.editTitle', { board: board.manifest.title })
          : t('pane.ask.createTitle');
  const send = async (mode: 'current' | 'new') => {
    if (!text.trim() || busy) return;
    setBusy(true);
    await onSend(text.trim(), mode);
    setBusy(false);
  };
  const style = ask.anchor
    ? { top: ask.anchor.y + ask.anchor.h + 4, left: Math.max(8, ask.anchor.x + ask.anchor.w - 340) }
    : { top: 8, right: 8 };
  const asking = ask.mode === 'ask';
  return (
    <div className="board-popover-host absolute z-30" style={style} data-testid="board-ask">
      <div
        className="board-popover w-[340px] rounded-lg border border-[var(--qv-border)] bg-[var(--qv-surface)] p-3 shadow-lg"
        role="dialog"
        aria-label={title}
      >
        <h3 className="mb-1 text-sm font-semibold">{title}</h3>
        <textarea
          className="qv-input h-20 w-full text-xs"
          autoFocus
          value={text}
          placeholder={t(`pane.ask.placeholder.${kind}`)}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape') onClose();
            if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void send('new');
            }
          }}
        />
        <p className="mt-1 text-xs text-[var(--qv-muted)]">
          {t(asking ? 'pane.ask.hintAsk' : kind === 'edit' ? 'pane.ask.hintEdit' : 'pane.ask.hintCreate')}
        </p>
        <div className="mt-2 flex justify-end gap-2">
          {hasSession ? (
            <button type="button" className="qv-btn qv-btn-ghost" disabled={busy} onClick={() => void send('current')}>
              {t(asking ? 'pane.ask.inCurrent' : 'pane.ask.inCurrentShort')}
            </button>
          ) : null}
          <button
            type="button"
            className="qv-btn qv-btn-brand"
            disabled={busy}
            data-testid="board-ask-new"
            onClick={() => void send('new')}
          >
            {t(asking ? 'pane.ask.inNew' : 'pane.ask.inNewShort')}
          </button>
        </div>
      </div>
    </div>
  );
}
