/**
 * The tray's views of the scheduled tasks and the notification centre, and the change feeds the
 * tray sync listens to. Either may be missing (a build without an agent layer): the tray then
 * shows its idle texts for it.
 */
import type { NotificationCentre } from '../../agent/notify/notificationCentre';
import type { SchedulerEngine } from '../../agent/scheduler/schedulerEngine';
import type { TraySnapshot } from './trayModel';

type TaskSource = Pick<SchedulerEngine, 'loaded' | 'list' | 'subscribe'>;
type NoticeSource = Pick<NotificationCentre, 'unreadCount' | 'hasUnreadAttention' | 'subscribe'>;

export interface TraySources {
  tasks?: TaskSource | null;
  notices?: NoticeSource | null;
}

export function trayTasks(source: TaskSource | null | undefined): TraySnapshot['tasks'] {
  if (!source?.loaded) return { loaded: false, list: [] };
  return {
    loaded: true,
    list: source.list().map((task) => ({ status: task.status, nextFireAt: task.nextFireAt })),
  };
}

export function trayNotices(source: NoticeSource | null | undefined): TraySnapshot['notices'] {
  if (!source) return { unread: 0, attention: false };
  return { unread: source.unreadCount(), attention: source.hasUnreadAttention() };
}

/** One subscription per present source; each calls the listener on every change. */
export function traySourceFeeds(sources: TraySources): ((listener: () => void) => () => void)[] {
  const feeds: ((listener: () => void) => () => void)[] = [];
  const { tasks, notices } = sources;
  if (tasks) feeds.push((l) => tasks.subscribe(l));
  if (notices) feeds.push((l) => notices.subscribe(l));
  return feeds;
}
