/**
 * The tray's views of the scheduled tasks, the notification centre and remote mode, and the change
 * feeds the tray sync listens to. Any may be missing (a build without an agent layer or without
 * remote control): the tray then shows its idle texts for it.
 */
import type { NotificationCentre } from '../../agent/notify/notificationCentre';
import type { SchedulerEngine } from '../../agent/scheduler/schedulerEngine';
import type { RemoteModeSnapshot } from '../../remote/controller';
import type { TraySnapshot } from './trayModel';

type TaskSource = Pick<SchedulerEngine, 'loaded' | 'list' | 'subscribe'>;
type NoticeSource = Pick<NotificationCentre, 'unreadCount' | 'hasUnreadAttention' | 'subscribe'>;

/** Remote mode as this device sees it while it drives another computer. */
export interface RemoteModeSource {
  snapshot(): Pick<RemoteModeSnapshot, 'mode'>;
  subscribe(listener: () => void): () => void;
}

export interface TraySources {
  tasks?: TaskSource | null;
  notices?: NoticeSource | null;
  remote?: RemoteModeSource | null;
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

/** The name of the computer this device drives, its id when it has none; null outside remote mode. */
export function trayControlledDevice(source: RemoteModeSource | null | undefined): string | null {
  const mode = source?.snapshot().mode;
  if (mode?.kind !== 'remote') return null;
  return mode.device.name?.trim() || mode.deviceId;
}

/** One subscription per present source; each calls the listener on every change. */
export function traySourceFeeds(sources: TraySources): ((listener: () => void) => () => void)[] {
  const feeds: ((listener: () => void) => () => void)[] = [];
  const { tasks, notices, remote } = sources;
  if (tasks) feeds.push((l) => tasks.subscribe(l));
  if (notices) feeds.push((l) => notices.subscribe(l));
  if (remote) feeds.push((l) => remote.subscribe(l));
  return feeds;
}
