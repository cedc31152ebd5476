/** Which of a task's own conversations have sat idle long enough to be archived. */
import { DAY_MS } from './schedule';
import type { ScheduledTask } from './schedulerTypes';

/** The parts of a conversation row the choice reads. */
export interface ArchiveCandidate {
  id: string;
  status: string;
  favorite?: boolean;
  pinnedAt?: number;
  lastSentAt?: number;
  updatedAt: number;
}

/** Lists conversations and archives one; the engine's view of the conversation repository. */
export interface TaskArchiver {
  list(): Promise<readonly ArchiveCandidate[]>;
  archive(id: string): Promise<void>;
}

/**
 * The task's own conversations ("sched-<task id>-…") idle for `autoArchiveDays`: never one the user
 * kept (favourite or pinned), already archived, or still in use by the task.
 */
export function idleTaskSessions(
  task: Pick<ScheduledTask, 'id' | 'autoArchiveDays' | 'lastSessionId'>,
  rows: readonly ArchiveCandidate[],
  now: number,
  runSessionId?: string,
): string[] {
  if (!task.autoArchiveDays) return [];
  const prefix = `sched-${task.id}-`;
  const cutoff = now - task.autoArchiveDays * DAY_MS;
  return rows
    .filter(
      (row) =>
        row.id.startsWith(prefix) &&
        row.status !== 'archived' &&
        !row.favorite &&
        row.pinnedAt === undefined &&
        row.id !== runSessionId &&
        row.id !== task.lastSessionId &&
        (row.lastSentAt ?? row.updatedAt) < cutoff,
    )
    .map((row) => row.id);
}
