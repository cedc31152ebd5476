/**
 * What a board does by itself: the sources that refresh in the background (and any gone stale)
 * and the scheduled actions, each with its rhythm, last and next moment, and a pause switch.
 */
import { useBoardsRuntime } from './useBoards';
import type { BoardView } from '../../../boards/host';
import { refreshText } from '../../../boards/render';
import { formatBoardValue } from '../../../boards/values';
import type { T } from './actionFlow';
import { backgroundActivity } from './backgroundModel';
import { freshnessText, toggledIn, type PaneText } from './paneModel';
import { runStatusText } from './runModel';

export function BoardBackgroundView({
  view,
  now,
  pausedAll,
  t,
  say,
  lang,
  onClose,
}: {
  view: BoardView;
  now: number;
  pausedAll: boolean;
  t: T;
  say: (text: PaneText) => string;
  lang: string;
  onClose(): void;
}) {
  const runtime = useBoardsRuntime();
  const board = view.board;
  const activity = backgroundActivity(view, {
    now,
    pausedAll,
    nextScheduledAt: (id) => runtime?.runs.nextScheduledAt(board.key, id),
  });
  const ago = (at: number | undefined) =>
    say(freshnessText(at, now, (time) => formatBoardValue(time, 'ago', now, lang)));
  const when = (at: number) =>
    new Date(at).toLocaleString(lang, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
  const setPause = (patch: { pausedSources?: string[] } | { pausedSchedules?: string[] }) =>
    runtime?.host.setPrefs(board.key, patch);
  const empty = !activity.sources.length && !activity.schedules.length;
  return (
    <div
      className="absolute inset-0 z-30 flex flex-col overflow-auto bg-[var(--qv-bg)] text-xs"
      role="dialog"
      aria-label={t('pane.background.title')}
      data-testid="board-background"
    >
      <div className="flex items-center gap-2 border-b border-[var(--qv-border)] px-3 py-2">
        <h3 className="flex-1 text-sm font-semibold">{t('pane.background.title')}</h3>
        <button type="button" className="qv-btn qv-btn-ghost" onClick={onClose}>
          {t('flow.close')}
        </button>
      </div>
      {activity.pausedAll ? (
        <p className="mx-3 mt-2 text-[var(--qv-warn,#d97706)]" data-testid="board-background-paused">
          {t('pane.background.pausedAll')}
        </p>
      ) : null}
      {empty ? <p className="p-3 text-[var(--qv-muted)]">{t('pane.background.empty')}</p> : null}
      {activity.sources.length ? (
        <section className="p-3">
          <h4 className="mb-1 font-medium text-[var(--qv-muted)]">{t('pane.background.sources')}</h4>
          <ul className="flex flex-col gap-1">
            {activity.sources.map((row) => (
              <li
                key={row.id}
                className="flex items-center gap-2 rounded border border-[var(--qv-border)] px-2 py-1.5"
                data-testid={`board-background-source-${row.id}`}
                data-paused={row.paused ? '' : undefined}
                data-stale={row.stale ? '' : undefined}
              >
                <div className="min-w-0 flex-1">
                  <div className="truncate font-medium">{row.name}</div>
                  <div className="truncate text-[var(--qv-muted)]">
                    {[
                      refreshText(row.source, lang),
                      row.running ? t('pane.background.refreshing') : ago(row.last),
                      row.stale ? t('pane.background.stale') : '',
                    ]
                      .filter(Boolean)
                      .join(' · ')}
                  </div>
                  {row.error ? <div className="truncate text-[var(--qv-danger)]">{row.error}</div> : null}
                </div>
                <button
                  type="button"
                  className="qv-btn qv-btn-ghost"
                  disabled={row.running}
                  onClick={() => void runtime?.host.refreshSource(board.key, row.id, { reason: 'manual' })}
                >
                  {t('pane.background.refresh')}
                </button>
                <PauseButton
                  id={row.id}
                  paused={row.paused}
                  t={t}
                  onToggle={() => setPause({ pausedSources: toggledIn(view.prefs.pausedSources, row.id) })}
                />
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      {activity.schedules.length ? (
        <section className="p-3">
          <h4 className="mb-1 font-medium text-[var(--qv-muted)]">{t('pane.background.schedules')}</h4>
          <ul className="flex flex-col gap-1">
            {activity.schedules.map((row) => (
              <li
                key={row.id}
                className="flex items-center gap-2 rounded border border-[var(--qv-border)] px-2 py-1.5"
                data-testid={`board-background-schedule-${row.id}`}
                data-paused={row.paused ? '' : undefined}
              >
                <div className="min-w-0 flex-1">
                  <div className="truncate font-medium">{row.title}</div>
                  <div className="truncate text-[var(--qv-muted)]">
                    {[
                      t('pane.background.schedule', { at: row.at }),
                      row.paused
                        ? t('pane.background.paused')
                        : row.next !== undefined && !activity.pausedAll
                          ? t('pane.background.next', { time: when(row.next) })
                          : '',
                    ]
                      .filter(Boolean)
                      .join(' · ')}
                  </div>
                  {row.lastRun ? (
                    <div className="truncate text-[var(--qv-muted)]">
                      {t('pane.background.lastRun', {
                        when: when(row.lastRun.startedAt),
                        status: runStatusText(row.lastRun, now, (k, p) => t(`runView.${k}`, p)),
                      })}
                    </div>
                  ) : null}
                </div>
                <PauseButton
                  id={row.id}
                  paused={row.paused}
                  t={t}
                  onToggle={() => setPause({ pausedSchedules: toggledIn(view.prefs.pausedSchedules, row.id) })}
                />
              </li>
            ))}
          </ul>
        </section>
      ) : null}
    </div>
  );
}

/** A row's switch between paused and running. */
function PauseButton({ id, paused, t, onToggle }: { id: string; paused: boolean; t: T; onToggle(): void }) {
  return (
    <button
      type="button"
      className="qv-btn qv-btn-ghost"
      aria-pressed={paused}
      data-testid={`board-background-pause-${id}`}
      onClick={onToggle}
    >
      {paused ? t('pane.background.resume') : t('pane.background.pause')}
    </button>
  );
}
