/**
 * What happened to the user's shares since they last looked: notices for new sign-ups, views and
 * install taps, milestone tiers, the share level and the unseen count behind the account menu's dot.
 * The counters live in local storage per user; the unseen state lives in memory.
 */
import type { ApiClient } from '../../model/service/client';

export type ShareMetric = 'shares' | 'views' | 'visitors' | 'registers';

export interface ShareTotals {
  shares: number;
  views: number;
  visitors: number;
  registers: number;
}

export interface ShareSummary {
  latest_id: number;
  unseen: { count: number; registers: number; views: number; actions: number; top_title?: string };
  totals: ShareTotals;
}

export interface ShareNotice {
  tone: 'ok' | 'info';
  /** A translation key and its values, so the notice reads in the interface language. */
  title: { key: string; values: Record<string, unknown> };
  description?: { key: string; values: Record<string, unknown> };
}

export interface ShareFeedbackState {
  unseen: number;
  latestId: number;
  totals: ShareTotals | null;
}

export const SHARE_TIERS: Record<ShareMetric, readonly number[]> = {
  shares: [1, 5, 20, 50, 100],
  views: [1, 10, 50, 100, 500, 1000, 5000, 10000],
  visitors: [1, 10, 50, 100, 500, 1000],
  registers: [1, 3, 10, 30, 100, 300],
};

/** The order in which a batch's milestones are considered; only the first one is announced. */
export const MILESTONE_PRIORITY: readonly ShareMetric[] = ['registers', 'visitors', 'views', 'shares'];
const METRICS: readonly ShareMetric[] = ['shares', 'views', 'visitors', 'registers'];

export const LEVEL_THRESHOLDS = [0, 10, 40, 100, 250, 600, 1500, 4000, 10000, 25000] as const;

export interface MilestoneProgress {
  id: ShareMetric;
  value: number;
  tiers: readonly number[];
  unlocked: number;
  next: number | null;
  progress: number;
}

const num = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** Progress of every metric towards its next tier. */
export function shareMilestones(totals: ShareTotals): MilestoneProgress[] {
  return METRICS.map((id) => {
    const tiers = SHARE_TIERS[id];
    const value = num(totals[id]);
    const unlocked = tiers.filter((tier) => value >= tier).length;
    const next = tiers[unlocked] ?? null;
    const floor = unlocked ? tiers[unlocked - 1]! : 0;
    const progress = next === null ? 1 : Math.min(1, Math.max(0, (value - floor) / (next - floor)));
    return { id, value, tiers, unlocked, next, progress };
  });
}

/** The share level: visitors, sign-ups (×20) and shares (×2) against the level thresholds. */
export function shareLevel(totals: ShareTotals): { level: number; score: number; floor: number; next: number } {
  const score = num(totals.visitors) + num(totals.registers) * 20 + num(totals.shares) * 2;
  const reached = LEVEL_THRESHOLDS.slice(1).filter((threshold) => score >= threshold).length;
  const level = 1 + reached;
  const floor = LEVEL_THRESHOLDS[level - 1]!;
  const next = LEVEL_THRESHOLDS[Math.min(level, LEVEL_THRESHOLDS.length - 1)]!;
  return { level, score, floor, next };
}

export interface ShareStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface ShareFeedbackDeps {
  summary(since: number): Promise<unknown>;
  storage(): ShareStorage | null;
}

const key = (kind: 'seen' | 'notified' | 'milestone', uid: string) => `quorvik.share.${kind}.${uid}`;

function parseSummary(raw: unknown): ShareSummary {
  const record = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const unseen = (record.unseen && typeof record.unseen === 'object' ? record.unseen : {}) as Record<string, unknown>;
  const totals = (record.totals && typeof record.totals === 'object' ? record.totals : {}) as Record<string, unknown>;
  return {
    latest_id: num(record.latest_id),
    unseen: {
      count: num(unseen.count),
      registers: num(unseen.registers),
      views: num(unseen.views),
      actions: num(unseen.actions),
      ...(typeof unseen.top_title === 'string' && unseen.top_title ? { top_title: unseen.top_title } : {}),
    },
    totals: {
      shares: num(totals.shares),
      views: num(totals.views),
      visitors: num(totals.visitors),
      registers: num(totals.registers),
    },
  };
}

/** The translation key part of each metric's milestone name. */
export const METRIC_NAME: Record<ShareMetric, string> = {
  shares: 'generous',
  views: 'popular',
  visitors: 'reach',
  registers: 'evangelist',
};

export class ShareFeedback {
  private state: ShareFeedbackState = { unseen: 0, latestId: 0, totals: null };
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: ShareFeedbackDeps) {}

  getState = (): ShareFeedbackState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(next: ShareFeedbackState): void {
    this.state = next;
    for (const listener of this.listeners) listener();
  }

  private read(kind: 'seen' | 'notified', uid: string): number {
    try {
      const value = Number(this.deps.storage()?.getItem(key(kind, uid)) ?? '');
      return Number.isFinite(value) && value > 0 ? value : 0;
    } catch {
      return 0;
    }
  }

  private readTiers(uid: string): Partial<Record<ShareMetric, number>> | null {
    try {
      const raw = this.deps.storage()?.getItem(key('milestone', uid));
      if (!raw) return null;
      const parsed = JSON.parse(raw) as unknown;
      return parsed && typeof parsed === 'object' ? (parsed as Partial<Record<ShareMetric, number>>) : null;
    } catch {
      return null;
    }
  }

  private write(kind: 'seen' | 'notified' | 'milestone', uid: string, value: string): void {
    try {
      this.deps.storage()?.setItem(key(kind, uid), value);
    } catch {
      // Counters start over next time; nothing else depends on them.
    }
  }

  /** Asks the service what changed and returns the notices worth showing (at most one of each kind). */
  async sync(uid: string): Promise<ShareNotice[]> {
    const seen = this.read('seen', uid);
    const notified = this.read('notified', uid);
    const summary = parseSummary(await this.deps.summary(Math.max(seen, notified)));
    const { latest_id: latest, unseen, totals } = summary;
    const tiers = Object.fromEntries(shareMilestones(totals).map((m) => [m.id, m.unlocked]));
    if (seen === 0 && notified === 0) {
      this.write('seen', uid, String(latest));
      this.write('notified', uid, String(latest));
      this.write('milestone', uid, JSON.stringify(tiers));
      this.set({ unseen: 0, latestId: latest, totals });
      return [];
    }
    const notices: ShareNotice[] = [];
    const fresh = latest > notified ? unseen.count : 0;
    if (fresh > 0) {
      if (unseen.registers > 0) {
        notices.push({
          tone: 'ok',
          title: { key: 'shell:shareFeedback.registers', values: { count: unseen.registers } },
          description: { key: 'shell:shareFeedback.registersBody', values: {} },
        });
      } else if (unseen.views > 0) {
        notices.push({
          tone: 'info',
          title: unseen.top_title
            ? { key: 'shell:shareFeedback.viewsTitled', values: { count: unseen.views, title: unseen.top_title } }
            : { key: 'shell:shareFeedback.views', values: { count: unseen.views } },
          description:
            unseen.actions > 0
              ? { key: 'shell:shareFeedback.viewsActions', values: { count: unseen.actions } }
              : { key: 'shell:shareFeedback.viewsTotal', values: { views: totals.views } },
        });
      } else if (unseen.actions > 0) {
        notices.push({
          tone: 'info',
          title: { key: 'shell:shareFeedback.actions', values: { count: unseen.actions } },
        });
      }
      this.write('notified', uid, String(latest));
    }
    const stored = this.readTiers(uid);
    if (stored) {
      const progress = shareMilestones(totals);
      for (const metric of MILESTONE_PRIORITY) {
        const now = progress.find((m) => m.id === metric)!;
        if (now.unlocked > num(stored[metric])) {
          const value = now.tiers[now.unlocked - 1]!;
          const name = METRIC_NAME[metric];
          notices.push({
            tone: 'ok',
            title: {
              key: 'shell:shareFeedback.milestone',
              values: { nameKey: `shell:shareFeedback.metric.${name}`, value },
            },
            description: { key: `shell:shareFeedback.metricBody.${name}`, values: { value } },
          });
          break;
        }
      }
    }
    this.write('milestone', uid, JSON.stringify(tiers));
    const count = latest > seen ? Math.max(this.state.unseen + fresh, 1) : 0;
    this.set({ unseen: count, latestId: latest, totals });
    return notices;
  }

  /** The user opened the share center: everything up to the latest event counts as seen. */
  markSeen(uid: string, latestId: number): void {
    this.write('seen', uid, String(latestId));
    if (latestId > this.read('notified', uid)) this.write('notified', uid, String(latestId));
    this.set({ ...this.state, unseen: 0 });
  }
}

/** The page's share feedback over the root's service client and the browser's local storage. */
export function pageShareFeedback(api: Pick<ApiClient, 'shareSummary'>): ShareFeedback {
  return new ShareFeedback({
    summary: (since) => api.shareSummary(since),
    storage: () => (typeof localStorage === 'undefined' ? null : localStorage),
  });
}
