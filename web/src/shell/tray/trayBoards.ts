/** The tray's boards section fed from the board host's snapshot. */
import type { BoardsRuntime } from '../../boards';
import { t } from '../../core/i18n/i18n';
import type { TrayBoardAction, TrayBoardsSource, TrayBoardView } from './trayModel';

export function boardsTraySource(runtime: Pick<BoardsRuntime, 'host' | 'runs'>): TrayBoardsSource {
  return {
    active: () => runtime.host.snapshot().active,
    boards: () => {
      const out: TrayBoardView[] = [];
      for (const record of Object.values(runtime.host.snapshot().workspaces)) {
        for (const view of record.boards) {
          const board = view.board;
          const ids: string[] = [];
          for (const item of board.manifest.header) if (item.kind === 'action') ids.push(item.action);
          ids.push(...board.manifest.glance.actions);
          const actions: TrayBoardAction[] = [];
          for (const id of new Set(ids)) {
            const action = board.manifest.actions.find((a) => a.id === id);
            if (!action || action.kind === 'prompt') continue;
            const running = runtime.runs.runsOf(board.key).some((r) => r.action === id && r.status === 'running');
            actions.push({
              id,
              title: action.title,
              running,
              permitted: runtime.host.isItemApproved(board.key, 'action', id),
            });
          }
          const tone = view.health.health;
          out.push({
            key: board.key,
            title: board.manifest.title,
            ...(board.fatal ? { fatal: true } : {}),
            health: { tone, label: t(`boards:health.${tone}`) },
            actions,
          });
        }
      }
      return out;
    },
  };
}
