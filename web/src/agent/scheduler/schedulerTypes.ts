/** Scheduled tasks, their runs and the stored document. */

export type TaskStatus = 'active' | 'paused' | 'done';
export type StopReason = 'expired' | 'user' | 'completed' | 'low_credits' | 'error';
export type RunStatus = 'running' | 'ok' | 'error' | 'skipped' | 'interrupted';

export interface TaskRun {
  id: string;
  trigger: 'schedule' | 'manual';
  startedAt: number;
  status: RunStatus;
  finishedAt?: number;
  sessionId?: string;
  summary?: string;
  files?: string[];
  toolCount?: number;
  credits?: number;
  model?: string;
  error?: string;
}

export interface TaskRunStats {
  runs: number;
  ok: number;
  error: number;
  skipped: number;
  interrupted: number;
  credits: number;
  credited: number;
  durationMs: number;
  timed: number;
  consecutiveErrors: number;
  lastOkAt?: number;
}

export interface ScheduledTask {
  id: string;
  name?: string;
  prompt: string;
  intervalMs: number;
  intervalText: string;
  clockText?: string;
  recurring: boolean;
  fireImmediately: boolean;
  durable: boolean;
  sessionId?: string;
  sessionPerRun?: true;
  sessionPerDay?: true;
  model?: string;
  groupCode?: string;
  tag?: string;
  windowStart?: string;
  windowEnd?: string;
  maxHistoryRounds?: number;
  autoArchiveDays?: number;
  status: TaskStatus;
  stopReason?: StopReason;
  expiresAt: number | null;
  createdAt: number;
  nextFireAt: number;
  fireCount: number;
  lastFiredAt?: number;
  lastError?: string;
  lastSessionId?: string;
  runs: TaskRun[];
  stats?: TaskRunStats;
}

export interface SchedulerDoc {
  schemaVersion: 1;
  tasks: ScheduledTask[];
}

/** What the run callback reports back. */
export interface TaskOutcome {
  sessionId?: string;
  summary?: string;
  files?: string[];
  toolCount?: number;
  credits?: number;
  model?: string;
  error?: string;
  skipped?: string;
}

export type CreateTaskInput = Partial<
  Omit<
    ScheduledTask,
    'id' | 'status' | 'createdAt' | 'nextFireAt' | 'fireCount' | 'runs' | 'stats' | 'expiresAt' | 'autoArchiveDays'
  >
> & {
  prompt: string;
  /** Absent: 7 days; null: never. */
  expiresInMs?: number | null;
  autoArchiveDays?: number | null;
};

export type TaskPatch = Partial<{
  name: string | null;
  prompt: string;
  intervalMs: number;
  intervalText: string;
  clockText: string | null;
  recurring: boolean;
  tag: string | null;
  expiresAt: number | null;
  windowStart: string | null;
  windowEnd: string | null;
  maxHistoryRounds: number | null;
  autoArchiveDays: number | null;
  sessionPerRun: boolean;
  sessionPerDay: boolean;
  sessionId: string | null;
  model: string | null;
  groupCode: string | null;
}>;
