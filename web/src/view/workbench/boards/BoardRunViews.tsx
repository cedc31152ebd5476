/**
 * The small views through which boards speak outside their tiles: the run strip that follows the
 * latest run, the run-details sheet, the header widgets (with their peeks and run popovers) and
 * the glance cards of the empty chat.
 */
import { BoardIcon, boardIconName } from './boardIcons';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { interfaceLocale } from '../../../core/i18n/interfaceLocale';
import { useTranslation } from 'react-i18next';
import { useBoardsRuntime } from './useBoards';
import { workspaceIdOfKey, type BoardView } from '../../../boards/host';
import type { BoardAction } from '../../../boards/manifest';
import type { BoardRun } from '../../../boards/runs';
import { i18n } from '../../../core/i18n/i18n';
import { openUrl } from '../../../core/shell/plugins/opener';
import { copyText } from '../../ui/copyText';
import { Menu, type MenuEntry } from '../../ui/Menu';
import { requestTerminalOpen } from '../terminal/terminalTabs';
import {
  collectHeaderWidgets,
  fitWidgets,
  GLANCE_MAX,
  glanceBoards,
  glanceFacts,
  isFailedRun,
  runDuration,
  runStatusText,
  stripRun,
  type HeaderWidget,
  type Tone,
} from './runModel';
import { dismissedRuns, dismissRunFailure, useWorkspaceBoards } from './useBoards';
import { useNowEvery } from '../../hooks/useNowEvery';
import { BoardActionButton, type FlowStart } from './BoardActionFlow';
import { anchorOf, BoardActionPopover, type PopoverAnchor } from './BoardActionPopover';
import { BoardFixButton } from './BoardFixButton';
import { BoardPeek } from './BoardPeek';
import { requestBoardRun, showBoardRun } from './boardUiState';
import { boardHealthSummary } from './paneModel';
import { glanceActions, hiddenActionTarget, RING_MS, ringStarts, statTile, statTooltip } from './widgetModel';

type T = (key: string, params?: Record<string, unknown>) => string;

function useBoardsT(): T {
  const { t } = useTranslation('boards', { i18n });
  return (key, params) => t(key, params ?? {}) as string;
}

const TONE_COLOUR: Record<Tone, string> = {
  ok: 'var(--qv-ok,#16a34a)',
  warn: 'var(--qv-warn,#d97706)',
  bad: 'var(--qv-danger,#dc2626)',
};

const useNow = (ms: number) => useNowEvery(ms);

export interface BoardOpener {
  /** Opens the board (at a tile when given). */
  onOpenBoard?(boardKey: string, tile?: string): void;
}

/** The strip under a workspace's boards: the run to follow, if any. */
export function BoardRunStrip({
  workspaceId,
  sessionId = null,
  onReference,
}: {
  workspaceId: string | null;
  /** The current conversation: the fix button offers it as the chat that fixes a failure. */
  sessionId?: string | null;
  onReference?: (text: string) => void;
}) {
  const t = useBoardsT();
  const { host } = useBoardsRuntime();
  const views = useWorkspaceBoards(workspaceId);
  const now = useNow(5000);
  const [detail, setDetail] = useState<BoardRun | null>(null);
  const [, setDismissTick] = useState(0);
  const stripDismissed = useRef(new Set<string>()).current;
  const runs = useMemo(
    () => views.flatMap((v) => v.runs as BoardRun[]).sort((a, b) => b.startedAt - a.startedAt),
    [views],
  );
  const prefsOf = (key: string) => views.find((v) => v.board.key === key)?.prefs ?? {};
  // The stored acknowledgement is per board; each run is read against its own board's. Acknowledged
  // runs stay in the list: taking them out would let an older failure of the action stand in for
  // the newest one.
  const acknowledged = new Set(dismissedRuns);
  for (const r of runs) if (prefsOf(r.boardKey).ackedFailures?.[r.action] === r.id) acknowledged.add(r.id);
  const shown = stripRun(
    runs,
    now,
    acknowledged,
    {},
    { ...(detail ? { detailRunId: detail.id } : {}), stripDismissed },
  );
  const view = shown ? views.find((v) => v.board.key === shown.boardKey) : undefined;
  return (
    <>
      {shown && view ? (
        <RunStripRow
          run={shown}
          view={view}
          sessionId={sessionId}
          now={now}
          others={runs.filter((r) => r.status === 'running' && r.id !== shown.id).length}
          t={t}
          onDetails={() => setDetail(shown)}
          onDismiss={() => {
            stripDismissed.add(shown.id);
            dismissRunFailure(host, shown);
            setDismissTick((n) => n + 1);
          }}
        />
      ) : null}
      {detail ? (
        <BoardRunDetail
          run={runs.find((r) => r.id === detail.id) ?? detail}
          boardTitle={views.find((v) => v.board.key === detail.boardKey)?.board.manifest.title ?? ''}
          boardId={views.find((v) => v.board.key === detail.boardKey)?.board.id ?? ''}
          sessionId={sessionId}
          onClose={() => setDetail(null)}
          {...(onReference ? { onReference } : {})}
        />
      ) : null}
    </>
  );
}

function RunIcon({ run }: { run: BoardRun }) {
  if (run.status === 'running') return <span className="qv-spinner inline-block h-3 w-3" aria-hidden />;
  return <span aria-hidden>{isFailedRun(run) ? '✕' : '✓'}</span>;
}

function RunStripRow({
  run,
  view,
  sessionId,
  now,
  others,
  t,
  onDetails,
  onDismiss,
}: {
  run: BoardRun;
  view: BoardView;
  sessionId: string | null;
  now: number;
  others: number;
  t: T;
  onDetails: () => void;
  onDismiss: () => void;
}) {
  const running = run.status === 'running';
  const failed = isFailedRun(run);
  const { runs } = useBoardsRuntime();
  const live = runs.liveOf(run.id);
  const params = Object.values(run.params);
  const title = [run.title, ...params].join(' · ');
  const line = running ? live?.line : failed ? (run.errorLine ?? run.note) : undefined;
  return (
    <div
      className="relative rounded-lg border border-[var(--qv-border)] bg-[var(--qv-surface)] px-3 py-2 text-xs"
      data-testid="board-run-strip"
      data-status={run.status}
    >
      {running && live?.progress !== undefined ? (
        <div
          className="absolute left-0 top-0 h-[0.5px] bg-[var(--qv-accent,#2563eb)]"
          style={{ width: `${Math.round(Math.max(0, Math.min(1, live.progress)) * 100)}%` }}
        />
      ) : null}
      <div className="flex items-center gap-2">
        <RunIcon run={run} />
        <button
          type="button"
          className="min-w-0 truncate font-medium"
          data-testid="board-run-title"
          onClick={onDetails}
        >
          {title}
        </button>
        <span className={failed ? 'text-[var(--qv-danger)]' : 'text-[var(--qv-muted)]'} data-testid="board-run-status">
          {running ? runDuration(run, now) : runStatusText(run, now, (k, p) => t(`runView.${k}`, p))}
        </span>
        {others > 0 ? (
          <span className="text-[var(--qv-muted)]">{t('runView.moreRunning', { count: others })}</span>
        ) : null}
        <span className="flex-1" />
        {running && run.taskRunId ? (
          <button type="button" className="qv-link-button" onClick={() => requestTerminalOpen(run.taskRunId)}>
            {t('runView.viewInTerminal')}
          </button>
        ) : null}
        {running ? (
          <button
            type="button"
            className="qv-link-button"
            data-testid="board-run-stop"
            onClick={() => void runs.cancel(run.id)}
          >
            {t('runView.stop')}
          </button>
        ) : null}
        {failed ? (
          <>
            <button type="button" className="qv-link-button" data-testid="board-run-details" onClick={onDetails}>
              {t('runView.details')}
            </button>
            <BoardFixButton view={view} run={run} sessionId={sessionId} t={t} />
            <button
              type="button"
              className="qv-icon-btn"
              aria-label={t('runView.dismiss')}
              title={t('runView.dismiss')}
              data-testid="board-run-dismiss"
              onClick={onDismiss}
            >
              ×
            </button>
          </>
        ) : null}
      </div>
      {line ? <div className="mt-1 truncate font-mono text-[var(--qv-muted)]">{line}</div> : null}
    </div>
  );
}

function triggerLine(run: BoardRun, t: T): string {
  const by = run.trigger;
  const who =
    by.by === 'agent'
      ? t('runView.byAgent', { session: by.sessionTitle ?? by.sessionId ?? '' })
      : by.by === 'schedule'
        ? t('runView.bySchedule')
        : by.device
          ? t('runView.byYouOn', { device: by.device })
          : t('runView.byYou');
  return `${who} · ${new Date(run.startedAt).toLocaleString(interfaceLocale())}`;
}

/** The run-details sheet. */
export function BoardRunDetail({
  run,
  boardTitle,
  boardId,
  sessionId = null,
  onClose,
  onReference,
}: {
  run: BoardRun;
  boardTitle: string;
  boardId: string;
  /** The current conversation, offered to fix a failed run. */
  sessionId?: string | null;
  onClose: () => void;
  onReference?: (text: string) => void;
}) {
  const t = useBoardsT();
  const { runs } = useBoardsRuntime();
  const boardView = useWorkspaceBoards(workspaceIdOfKey(run.boardKey)).find((v) => v.board.key === run.boardKey);
  const now = useNow(1000);
  const [full, setFull] = useState(false);
  const [output, setOutput] = useState<string | undefined>(undefined);
  const [copied, setCopied] = useState(false);
  const running = run.status === 'running';
  useEffect(() => {
    if (running) return;
    let alive = true;
    void runs.output(run).then(
      (text) => alive && setOutput(text),
      () => alive && setOutput(run.tail ?? ''),
    );
    return () => {
      alive = false;
    };
  }, [running, run, runs]);
  const live = running ? runs.liveOf(run.id)?.line : undefined;
  const text = running ? (run.tail ?? '') : (output ?? run.tail ?? '');
  const lines = text ? text.split('\n') : [];
  if (live && live !== lines[lines.length - 1]) lines.push(live);
  const errorAt = run.errorLine ? lines.lastIndexOf(run.errorLine) : -1;
  let emphasis = -1;
  if (running)
    for (let i = lines.length - 1; i >= 0; i -= 1)
      if (lines[i]!.trim()) {
        emphasis = i;
        break;
      }
  const status = runStatusText(run, now, (k, p) => t(`runView.${k}`, p));
  const params = Object.entries(run.params);
  return (
    <div
      className="absolute inset-x-0 bottom-0 z-30 flex flex-col border-t border-[var(--qv-border)] bg-[var(--qv-bg)] shadow-xl"
      style={{ top: full ? 0 : 'max(0px, min(38%, calc(100% - 340px)))' }}
      role="dialog"
      aria-label={run.title}
      data-testid="board-run-detail"
    >
      <div className="flex items-center gap-2 border-b border-[var(--qv-border)] px-3 py-2 text-sm">
        <RunIcon run={run} />
        <span className="min-w-0 flex-1 truncate font-medium">{run.title}</span>
        <span className="qv-chip text-xs" data-testid="board-run-detail-status">
          {running ? runDuration(run, now) : status}
        </span>
        <button type="button" className="qv-link-button text-xs" onClick={() => setFull((v) => !v)}>
          {full ? t('runView.half') : t('runView.fill')}
        </button>
        <button type="button" className="qv-icon-btn" aria-label={t('runView.close')} onClick={onClose}>
          ×
        </button>
      </div>
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 px-3 py-2 text-xs">
        {params.length ? (
          <>
            <dt className="text-[var(--qv-muted)]">{t('runView.parameters')}</dt>
            <dd className="font-mono">{params.map(([k, v]) => `${k} = ${v}`).join('  ')}</dd>
          </>
        ) : null}
        <dt className="text-[var(--qv-muted)]">{t('runView.triggeredBy')}</dt>
        <dd>{triggerLine(run, t)}</dd>
        {run.note ? (
          <>
            <dt className="text-[var(--qv-muted)]">{t('runView.note')}</dt>
            <dd>{run.note}</dd>
          </>
        ) : null}
      </dl>
      <pre className="min-h-0 flex-1 overflow-auto px-3 py-2 font-mono text-xs" data-testid="board-run-output">
        {lines.length === 0
          ? t('runView.noOutput')
          : lines.map((line, i) => (
              <div
                key={i}
                className={i === errorAt ? 'text-[var(--qv-danger)]' : i === emphasis ? 'font-semibold' : ''}
                data-error={i === errorAt ? '' : undefined}
              >
                {line || '\u00a0'}
              </div>
            ))}
      </pre>
      <div className="flex items-center gap-2 border-t border-[var(--qv-border)] px-3 py-2 text-xs">
        {isFailedRun(run) && boardView ? (
          <BoardFixButton view={boardView} run={run} sessionId={sessionId} t={t} />
        ) : null}
        {running ? (
          <button type="button" className="qv-link-button" onClick={() => void runs.cancel(run.id)}>
            {t('runView.stop')}
          </button>
        ) : null}
        {!running && onReference ? (
          <button
            type="button"
            className="qv-link-button"
            title={t('runView.referenceHint')}
            data-testid="board-run-reference"
            onClick={() => {
              onReference(
                t('runView.referenceText', {
                  board: boardTitle,
                  action: run.title,
                  status,
                  runId: run.id,
                  boardId,
                }),
              );
              onClose();
            }}
          >
            {t('runView.reference')}
          </button>
        ) : null}
        <button
          type="button"
          className="qv-link-button"
          onClick={() => void copyText(lines.join('\n')).then((ok) => setCopied(ok))}
        >
          {copied ? `✓ ${t('runView.copied')}` : t('runView.copyOutput')}
        </button>
        {run.taskRunId ? (
          <button type="button" className="qv-link-button" onClick={() => requestTerminalOpen(run.taskRunId)}>
            {t('runView.viewInTerminal')}
          </button>
        ) : null}
      </div>
    </div>
  );
}

// ---- header widgets ------------------------------------------------------------------------

const worst = (tones: Tone[]): Tone => (tones.includes('bad') ? 'bad' : tones.includes('warn') ? 'warn' : 'ok');

function Spark({ points }: { points: number[] }) {
  const min = Math.min(...points);
  const max = Math.max(...points);
  const span = max - min || 1;
  const d = points
    .map(
      (p, i) =>
        `${i ? 'L' : 'M'}${((i / (points.length - 1)) * 34).toFixed(1)},${(12 - ((p - min) / span) * 12).toFixed(1)}`,
    )
    .join(' ');
  return (
    <svg width="34" height="12" viewBox="0 0 34 12" aria-hidden data-testid="board-widget-spark">
      <path d={d} fill="none" stroke="currentColor" strokeWidth="1" />
    </svg>
  );
}

function widgetTone(w: HeaderWidget): Tone {
  if (w.stat) return w.stat.tone;
  return w.run && w.run.status !== 'running' ? 'bad' : 'ok';
}

const actionIdOf = (w: HeaderWidget) => (w.item as { action: string }).action;

/** A run flow or a peek opened from a widget, with the element it hangs from. */
type Opened =
  | { kind: 'flow'; boardKey: string; action: string; start: FlowStart; anchor: PopoverAnchor; at: number }
  | { kind: 'peek'; boardKey: string; tile: string; anchor: PopoverAnchor; at: number };

function StatWidgetButton({
  widget,
  view,
  ring,
  now,
  t,
  onOpen,
  onOpenBoard,
}: {
  widget: HeaderWidget;
  view: BoardView | undefined;
  ring: boolean;
  now: number;
  t: T;
  onOpen(opened: Opened): void;
} & BoardOpener) {
  const tone = widgetTone(widget);
  const item = widget.item as Extract<HeaderWidget['item'], { kind: 'stat' }>;
  const stat = widget.stat!;
  const tooltip = [
    ...(view ? statTooltip(item, view, now, i18n.language) : [item.label ?? item.data]),
    ...(stat.error ? [t('widgets.lastFailed', { error: stat.error })] : []),
  ].join('\n');
  const click = (event: React.MouseEvent<HTMLElement>) => {
    const c = item.click;
    const anchor = anchorOf(event.currentTarget);
    const at = Date.now();
    if (c && 'url' in c) void openUrl(c.url).catch(() => undefined);
    else if (c && 'peek' in c) onOpen({ kind: 'peek', boardKey: widget.boardKey, tile: c.peek, anchor, at });
    else if (c && 'action' in c)
      onOpen({ kind: 'flow', boardKey: widget.boardKey, action: c.action, start: { origin: 'click' }, anchor, at });
    else onOpenBoard?.(widget.boardKey, view ? statTile(item, view.board.manifest.tiles) : undefined);
  };
  return (
    <button
      type="button"
      className={`flex items-center gap-1 rounded-md px-1.5 py-0.5 text-xs hover:bg-[var(--qv-hover)] ${ring ? 'ring-2 ring-offset-1' : ''}`}
      style={ring ? ({ '--tw-ring-color': TONE_COLOUR[tone] } as React.CSSProperties) : undefined}
      data-testid="board-widget"
      data-widget={widget.id}
      data-tone={tone}
      data-ring={ring ? '' : undefined}
      title={tooltip}
      onClick={click}
    >
      <span aria-hidden style={{ color: TONE_COLOUR[tone] }}>
        {boardIconName(item.icon) ? (
          <BoardIcon name={item.icon} fallback="zap" size={12} />
        ) : item.icon ? (
          item.icon
        ) : (
          '●'
        )}
      </span>
      <span style={tone === 'ok' ? undefined : { color: TONE_COLOUR[tone] }}>{stat.text}</span>
      {stat.spark ? <Spark points={stat.spark} /> : null}
    </button>
  );
}

/** Widgets that newly need attention carry a ring for a moment. */
function useAttentionRing(widgets: readonly HeaderWidget[]): ReadonlySet<string> {
  const previous = useRef<Map<string, boolean> | undefined>(undefined);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const [ringing, setRinging] = useState<ReadonlySet<string>>(() => new Set());
  useEffect(() => {
    const starts = ringStarts(previous.current, widgets);
    previous.current = new Map(widgets.map((w) => [w.id, w.attention]));
    if (!starts.length) return;
    setRinging((s) => new Set([...s, ...starts]));
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setRinging((s) => new Set([...s].filter((id) => !starts.includes(id))));
    }, RING_MS);
    timers.current.add(timer);
  }, [widgets]);
  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach((timer) => clearTimeout(timer));
  }, []);
  return ringing;
}

/** A run flow or peek opened from a widget or glance card, drawn over the page. */
function OpenedPopover({
  opened,
  views,
  sessionId,
  t,
  onOpenBoard,
  onClose,
}: {
  opened: Opened;
  views: readonly BoardView[];
  sessionId: string | null;
  t: T;
  onClose(): void;
} & BoardOpener) {
  const view = views.find((v) => v.board.key === opened.boardKey);
  if (!view) return null;
  if (opened.kind === 'peek')
    return (
      <BoardPeek
        key={opened.at}
        view={view}
        tile={opened.tile}
        anchor={opened.anchor}
        sessionId={sessionId}
        t={t}
        onOpenBoard={(key, tile) => onOpenBoard?.(key, tile)}
        onClose={onClose}
      />
    );
  const action = view.board.manifest.actions.find((a) => a.id === opened.action);
  if (!action) return null;
  return (
    <BoardActionPopover
      key={opened.at}
      view={view}
      action={action}
      start={opened.start}
      anchor={opened.anchor}
      sessionId={sessionId}
      t={t}
      onClose={onClose}
    />
  );
}

/** An action button that opens its run flow in a popover at itself. */
function ActionWidget({
  widgetId,
  view,
  action,
  now,
  t,
  variant,
  onOpen,
}: {
  widgetId?: string;
  view: BoardView;
  action: BoardAction;
  now: number;
  t: T;
  variant: 'header' | 'glance';
  onOpen(opened: Opened): void;
}) {
  const box = useRef<HTMLSpanElement>(null);
  return (
    <span ref={box} className="inline-flex" data-widget={widgetId}>
      <BoardActionButton
        view={view}
        action={action}
        now={now}
        t={t}
        variant={variant}
        onOpen={(a) =>
          onOpen({
            kind: 'flow',
            boardKey: view.board.key,
            action: a.id,
            start: { origin: 'click' },
            anchor: anchorOf(box.current),
            at: Date.now(),
          })
        }
      />
    </span>
  );
}

/** The chat header's board widgets for the current workspace. */
export function BoardHeaderWidgets({
  workspaceId,
  sessionId = null,
  onOpenBoard,
}: { workspaceId: string | null; sessionId?: string | null } & BoardOpener) {
  const t = useBoardsT();
  const views = useWorkspaceBoards(workspaceId);
  const now = useNow(15_000);
  const box = useRef<HTMLDivElement>(null);
  const [room, setRoom] = useState(Infinity);
  const widths = useRef(new Map<string, number>());
  const [, remeasured] = useState(0);
  const [opened, setOpened] = useState<Opened | null>(null);
  const host = useBoardsRuntime().host;
  const widgets = useMemo(
    () =>
      collectHeaderWidgets(
        views,
        now,
        (key, source) => host?.isItemApproved(key, 'data', source) ?? false,
        dismissedRuns,
      ),
    [views, now, host],
  );
  const ringing = useAttentionRing(widgets);
  // Running actions show an elapsed timer, which needs a clock of its own.
  const anyRunning = widgets.some((w) => w.kind === 'action' && w.run?.status === 'running');
  const tick = useNowEvery(1000, anyRunning);
  // The sources of header stats stay watched while their boards are not pending.
  const watchKey = views
    .filter((v) => v.trust !== 'pending')
    .map(
      (v) => `${v.board.key}=${v.board.manifest.header.flatMap((i) => (i.kind === 'stat' ? [i.data] : [])).join(',')}`,
    )
    .join('|');
  useEffect(() => {
    if (!host || !watchKey) return;
    const stops = watchKey.split('|').map((entry) => {
      const [key, list] = entry.split('=');
      return host.watch(key!, { sources: (list ?? '').split(',').filter(Boolean) });
    });
    return () => stops.forEach((stop) => stop());
  }, [host, watchKey]);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const parent = el.parentElement;
    const measure = () => {
      let changed = false;
      for (const child of Array.from(el.querySelectorAll<HTMLElement>('[data-widget]'))) {
        const w = child.getBoundingClientRect().width;
        if (w > 0 && widths.current.get(child.dataset.widget!) !== w) {
          widths.current.set(child.dataset.widget!, w);
          changed = true;
        }
      }
      const width = (parent ?? el).getBoundingClientRect().width;
      setRoom(width > 0 ? width : Infinity);
      if (changed) remeasured((n) => n + 1);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(parent ?? el);
    return () => observer.disconnect();
  }, [widgets.length]);
  if (widgets.length === 0) return null;
  const visible = fitWidgets(widgets, widths.current, room);
  const hidden = widgets.filter((w) => !visible.has(w.id));
  const viewOf = (key: string) => views.find((v) => v.board.key === key);
  const actionOf = (w: HeaderWidget) => viewOf(w.boardKey)?.board.manifest.actions.find((a) => a.id === actionIdOf(w));
  const more: MenuEntry[] = hidden.map((w) => {
    const view = viewOf(w.boardKey);
    if (w.kind === 'stat' && w.item.kind === 'stat') {
      const item = w.item;
      return {
        label: `${item.label ?? item.data} ${w.stat?.text ?? ''}`.trim(),
        testId: `board-widget-more-${w.id}`,
        onSelect: () => onOpenBoard?.(w.boardKey, view ? statTile(item, view.board.manifest.tiles) : undefined),
      };
    }
    const action = actionOf(w);
    return {
      label: w.item.label ?? action?.title ?? actionIdOf(w),
      testId: `board-widget-more-${w.id}`,
      onSelect: () => {
        const target = view && action ? hiddenActionTarget(view, action, dismissedRuns) : ({ kind: 'run' } as const);
        if (target.kind === 'details') showBoardRun(w.boardKey, target.runId);
        else requestBoardRun(w.boardKey, actionIdOf(w));
      },
    };
  });
  const tone = worst(hidden.map(widgetTone));
  return (
    <div ref={box} className="flex min-w-0 items-center gap-1.5 overflow-hidden" data-testid="board-header-widgets">
      {widgets
        .filter((w) => visible.has(w.id))
        .map((w) => {
          const view = viewOf(w.boardKey);
          if (w.kind === 'stat' && w.stat)
            return (
              <StatWidgetButton
                key={w.id}
                widget={w}
                view={view}
                ring={ringing.has(w.id)}
                now={now}
                t={t}
                onOpen={setOpened}
                {...(onOpenBoard ? { onOpenBoard } : {})}
              />
            );
          const action = actionOf(w);
          return view && action ? (
            <ActionWidget
              key={w.id}
              widgetId={w.id}
              view={view}
              action={action}
              now={Math.max(now, tick)}
              t={t}
              variant="header"
              onOpen={setOpened}
            />
          ) : null;
        })}
      {hidden.length ? (
        <span data-tone={tone} data-testid="board-widgets-more">
          <Menu
            label={t('widgets.more', { count: hidden.length })}
            trigger={<span style={{ color: TONE_COLOUR[tone] }}>{hidden.length > 9 ? '⋯' : `+${hidden.length}`}</span>}
            entries={more}
          />
        </span>
      ) : null}
      {opened ? (
        <OpenedPopover
          opened={opened}
          views={views}
          sessionId={sessionId}
          t={t}
          onClose={() => setOpened((o) => (o?.at === opened.at ? null : o))}
          {...(onOpenBoard ? { onOpenBoard } : {})}
        />
      ) : null}
    </div>
  );
}

// ---- glance --------------------------------------------------------------------------------

export function BoardGlance({
  workspaceId,
  sessionId = null,
  onOpenBoard,
}: { workspaceId: string | null; sessionId?: string | null } & BoardOpener) {
  const t = useBoardsT();
  const views = useWorkspaceBoards(workspaceId);
  const [opened, setOpened] = useState<Opened | null>(null);
  const cards = glanceBoards(views);
  const shown = cards.slice(0, GLANCE_MAX);
  const anyRunning = shown.some((v) => (v.runs as BoardRun[]).some((r) => r.status === 'running'));
  const now = useNowEvery(1000, anyRunning);
  if (cards.length === 0) return null;
  const rest = cards.length - shown.length;
  return (
    <div className="flex w-full flex-col gap-2" data-testid="board-glance">
      {shown.map((view) => {
        const summary = boardHealthSummary(view);
        const label = 'text' in summary.label ? summary.label.text : t(summary.label.key, summary.label.params);
        const actions = glanceActions(view);
        const facts = glanceFacts(view);
        return (
          <div
            key={view.board.key}
            className="rounded-lg border border-[var(--qv-border)] bg-[var(--qv-surface)] px-3 py-2 text-sm"
            data-testid="board-glance-card"
            data-board={view.board.key}
          >
            <button
              type="button"
              className="flex w-full items-center gap-2 text-left"
              data-testid="board-glance-open"
              onClick={() => onOpenBoard?.(view.board.key, summary.tile)}
            >
              <span aria-hidden>▦</span>
              <span className="min-w-0 flex-1 truncate font-medium">{view.board.manifest.title}</span>
              <span
                aria-hidden
                className="h-2 w-2 rounded-full"
                style={{
                  background: summary.tone in TONE_COLOUR ? TONE_COLOUR[summary.tone as Tone] : 'var(--qv-muted)',
                }}
              />
              <span
                className="text-xs text-[var(--qv-muted)]"
                data-testid="board-glance-health"
                data-tone={summary.tone}
              >
                {label}
              </span>
            </button>
            {actions.length ? (
              <div className="mt-1.5 flex flex-wrap gap-1.5" data-testid="board-glance-actions">
                {actions.map((action) => (
                  <ActionWidget
                    key={action.id}
                    view={view}
                    action={action}
                    now={now}
                    t={t}
                    variant="glance"
                    onOpen={setOpened}
                  />
                ))}
              </div>
            ) : null}
            {facts.length ? (
              <div className="mt-1 flex gap-4 text-xs">
                {facts.map((fact, i) => (
                  <span key={i} data-testid="board-glance-fact">
                    <span
                      className="font-medium"
                      style={fact.tone && fact.tone !== 'ok' ? { color: TONE_COLOUR[fact.tone] } : undefined}
                    >
                      {fact.value}
                      {fact.unit ? ` ${fact.unit}` : ''}
                    </span>{' '}
                    <span className="text-[var(--qv-muted)]">{fact.label}</span>
                  </span>
                ))}
              </div>
            ) : null}
          </div>
        );
      })}
      {rest > 0 ? (
        <button
          type="button"
          className="qv-link-button self-start text-xs"
          data-testid="board-glance-more"
          onClick={() => onOpenBoard?.(cards[GLANCE_MAX]!.board.key)}
        >
          {t('glance.more', { count: rest })}
        </button>
      ) : null}
      {opened ? (
        <OpenedPopover
          opened={opened}
          views={views}
          sessionId={sessionId}
          t={t}
          onClose={() => setOpened((o) => (o?.at === opened.at ? null : o))}
          {...(onOpenBoard ? { onOpenBoard } : {})}
        />
      ) : null}
    </div>
  );
}
