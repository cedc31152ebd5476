/**
 * The notification centre: one entry point (`post`) that records every event worth the user's
 * attention (at most 200 items, newest first, saved 300 ms after the last change), merges repeats,
 * decides delivery and hands the item to its outlets: in-app toasts, the system notification, the
 * taskbar attention request, the badge, the session-unread mark and the push outlets.
 */
import { t } from '../../core/i18n/i18n';
import { decideDelivery, noDelivery, type DeliveryRole } from './delivery';
import type { NotificationPrefsStore } from './notificationPrefs';
import {
  categoryOf,
  isCategory,
  type NotificationCategory,
  type NotificationDecision,
  type NotificationInput,
  type NotificationItem,
  type NotificationPresence,
} from './notificationTypes';

export const CENTRE_LIMIT = 200;
const SAVE_DELAY_MS = 300;
const MERGE_WINDOW_MS = 10_000;
const BURST_WINDOW_MS = 10_000;
const BURST_SIZE = 3;

/** The system notification as the native host shows it. */
export interface SystemNotification {
  id: string;
  title: string;
  body?: string;
  category: NotificationCategory;
  sound: boolean;
  threadId?: string;
  extra: Record<string, string>;
}

export type ToastListener = (item: NotificationItem, decision: NotificationDecision) => void;
export type PushOutlet = (item: NotificationItem, decision: NotificationDecision) => void;

export interface CentreStore {
  load(): Promise<unknown>;
  save(items: NotificationItem[]): Promise<void>;
}

export interface CentreDeps {
  store: CentreStore;
  prefs: NotificationPrefsStore;
  now(): number;
  presence(): NotificationPresence;
  system(notification: SystemNotification): Promise<unknown>;
  attention(): Promise<unknown>;
  badge(count: number): Promise<unknown>;
}

/** Later installs: the running-turn counter, the role in remote control, the session-unread mark. */
export interface CentreOutlets {
  runningTurns?: () => number;
  role?: (item: NotificationItem) => DeliveryRole;
  markSessionUnread?: (sessionId: string) => void;
}

function loadedItem(raw: unknown): NotificationItem | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== 'string' || typeof r.kind !== 'string' || typeof r.title !== 'string') return null;
  const item: NotificationItem = {
    id: r.id,
    kind: r.kind,
    category: isCategory(r.category) ? r.category : 'result',
    at: typeof r.at === 'number' && Number.isFinite(r.at) ? r.at : 0,
    title: r.title,
    origin: typeof r.origin === 'object' && r.origin !== null ? (r.origin as NotificationItem['origin']) : {},
    read: r.read === true,
  };
  if (typeof r.body === 'string') item.body = r.body;
  if (typeof r.target === 'object' && r.target !== null) item.target = r.target as NotificationItem['target'];
  if (typeof r.dedupeKey === 'string') item.dedupeKey = r.dedupeKey;
  return item;
}

export class NotificationCentre {
  private items: NotificationItem[] = [];
  private hydrating: Promise<void> | null = null;
  private hydratedFlag = false;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly listeners = new Set<() => void>();
  private readonly toasts = new Set<ToastListener>();
  private readonly pushOutlets = new Set<PushOutlet>();
  private recent: { category: NotificationCategory; at: number }[] = [];
  private lastCollapseAt = -Infinity;
  outlets: CentreOutlets = {};

  constructor(private readonly deps: CentreDeps) {}

  get hydrated(): boolean {
    return this.hydratedFlag;
  }

  /** Loads the saved items once (concurrent calls share the load); in-memory items win. */
  hydrate(): Promise<void> {
    this.hydrating ??= this.deps.store
      .load()
      .catch(() => undefined)
      .then((raw) => {
        const loaded = (Array.isArray(raw) ? raw : []).map(loadedItem).filter((i): i is NotificationItem => !!i);
        const have = new Set(this.items.map((i) => i.id));
        this.items = this.sorted([...this.items, ...loaded.filter((i) => !have.has(i.id))]);
        this.hydratedFlag = true;
        this.changed(false);
      });
    return this.hydrating;
  }

  list(): readonly NotificationItem[] {
    return this.items;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  onToast(listener: ToastListener): () => void {
    this.toasts.add(listener);
    return () => this.toasts.delete(listener);
  }

  /** The push outlet slot the relay link installs its sender into. */
  attachOutlet(outlet: PushOutlet): () => void {
    this.pushOutlets.add(outlet);
    return () => this.pushOutlets.delete(outlet);
  }

  unreadCount(): number {
    return this.items.filter((i) => !i.read).length;
  }

  unreadByCategory(): Record<NotificationCategory, number> {
    const counts: Record<NotificationCategory, number> = { attention: 0, result: 0, task: 0, remote: 0, system: 0 };
    for (const item of this.items) if (!item.read) counts[item.category] += 1;
    return counts;
  }

  hasUnreadAttention(): boolean {
    return this.items.some((i) => !i.read && i.category === 'attention');
  }

  /** A new id goes first; an existing one is replaced and stays read unless the new one says otherwise. */
  upsert(item: NotificationItem, keepRead = true): void {
    const at = this.items.findIndex((i) => i.id === item.id);
    if (at >= 0) {
      const wasRead = this.items[at]!.read;
      this.items[at] = { ...item, read: keepRead && wasRead ? true : item.read };
    } else this.items.unshift(item);
    this.items = this.sorted(this.items);
    this.changed();
  }

  /** Marks the ids (or everything) read; answers how many changed. */
  markRead(ids: readonly string[] | 'all'): number {
    let count = 0;
    const wanted = ids === 'all' ? null : new Set(ids);
    this.items = this.items.map((item) => {
      if (item.read || (wanted && !wanted.has(item.id))) return item;
      count += 1;
      return { ...item, read: true };
    });
    if (count) this.changed();
    return count;
  }

  markSessionRead(sessionId: string, deviceId?: string): number {
    let count = 0;
    this.items = this.items.map((item) => {
      if (item.read || item.target?.sessionId !== sessionId || (item.target.deviceId ?? '') !== (deviceId ?? ''))
        return item;
      count += 1;
      return { ...item, read: true };
    });
    if (count) this.changed();
    return count;
  }

  clear(): void {
    this.items = [];
    this.changed();
  }

  /** Removes the items posted under the key (a request that was answered); answers how many went. */
  retract(dedupeKey: string): number {
    const kept = this.items.filter((i) => i.dedupeKey !== dedupeKey);
    const count = this.items.length - kept.length;
    if (count) {
      this.items = kept;
      this.changed();
    }
    return count;
  }

  /** Records the event, decides and delivers; answers the decision. */
  post(input: NotificationInput): NotificationDecision {
    const now = this.deps.now();
    const item: NotificationItem = {
      id:
        input.id ??
        `${input.kind}:${input.target?.sessionId ?? input.target?.route ?? '-'}:${input.runId ?? String(now)}`,
      kind: input.kind,
      category: categoryOf(input.kind, input.category),
      at: now,
      title: input.title,
      origin: input.origin ?? {},
      read: false,
      ...(input.body ? { body: input.body } : {}),
      ...(input.target ? { target: input.target } : {}),
      ...(input.dedupeKey ? { dedupeKey: input.dedupeKey } : {}),
    };
    if (item.kind !== 'test' && this.items.some((i) => i.id === item.id)) {
      this.upsert(item);
      return noDelivery('duplicate');
    }
    if (item.dedupeKey) {
      const earlier = this.items.find((i) => i.dedupeKey === item.dedupeKey && now - i.at < MERGE_WINDOW_MS);
      if (earlier) {
        this.items = this.items.filter((i) => i !== earlier);
        this.upsert({ ...item, id: earlier.id }, false);
        return noDelivery('merged');
      }
    }
    this.upsert(item, false);
    const decision = decideDelivery(item, {
      prefs: this.deps.prefs.current(),
      presence: this.deps.presence(),
      runningTurns: this.outlets.runningTurns?.() ?? 0,
      role: this.outlets.role?.(item) ?? (item.origin.remoteInitiated ? 'executor' : 'local'),
      now,
      ...(input.run ? { run: input.run } : {}),
    });
    this.collapseBurst(item, decision, now);
    this.deliver(item, decision);
    return decision;
  }

  private collapseBurst(item: NotificationItem, decision: NotificationDecision, now: number): void {
    if (item.kind === 'test' || (decision.inApp !== 'toast' && !decision.system)) return;
    this.recent = this.recent.filter((r) => now - r.at < BURST_WINDOW_MS);
    const same = this.recent.filter((r) => r.category === item.category).length;
    if (same < BURST_SIZE) {
      this.recent.push({ category: item.category, at: now });
      return;
    }
    decision.inApp = 'none';
    decision.system = false;
    decision.sound = false;
    decision.attention = false;
    decision.reasons.push('collapsed');
    if (now - this.lastCollapseAt <= BURST_WINDOW_MS) return;
    this.lastCollapseAt = now;
    const count = same + 1;
    const toast: NotificationItem = {
      id: `collapsed:${item.category}:${now}`,
      kind: 'custom',
      category: item.category,
      at: now,
      title: t('notifications:collapse.title', { count }),
      body: t('notifications:collapse.body'),
      target: { route: '/notifications' },
      origin: {},
      read: false,
    };
    this.toast(toast, { ...decision, inApp: 'toast', reasons: ['collapsed'] });
  }

  private toast(item: NotificationItem, decision: NotificationDecision): void {
    for (const listener of [...this.toasts]) {
      try {
        listener(item, decision);
      } catch {
        // A failing toast host must not stop the other outlets.
      }
    }
  }

  private deliver(item: NotificationItem, decision: NotificationDecision): void {
    if (decision.inApp === 'toast') this.toast(item, decision);
    if (decision.system) {
      const extra: Record<string, string> = { id: item.id, kind: item.kind };
      if (item.target?.sessionId) extra.sessionId = item.target.sessionId;
      if (item.target?.deviceId) extra.deviceId = item.target.deviceId;
      if (item.target?.route) extra.route = item.target.route;
      void this.deps
        .system({
          id: item.id,
          title: item.title,
          ...(item.body ? { body: item.body } : {}),
          category: item.category,
          sound: decision.sound,
          ...(item.target?.sessionId ? { threadId: item.target.sessionId } : {}),
          extra,
        })
        .catch(() => undefined);
    }
    if (decision.attention) void this.deps.attention().catch(() => undefined);
    if (decision.badge) void this.deps.badge(this.unreadCount()).catch(() => undefined);
    if (decision.sessionUnread && item.target?.sessionId) {
      try {
        this.outlets.markSessionUnread?.(item.target.sessionId);
      } catch {
        // the mark is a hint; the item is stored either way
      }
    }
    if (decision.push) {
      for (const outlet of [...this.pushOutlets]) {
        try {
          outlet(item, decision);
        } catch {
          // a push that cannot be queued is dropped; the centre keeps the item
        }
      }
    }
  }

  private sorted(items: NotificationItem[]): NotificationItem[] {
    return [...items].sort((a, b) => b.at - a.at).slice(0, CENTRE_LIMIT);
  }

  private changed(save = true): void {
    for (const listener of [...this.listeners]) listener();
    if (!save) return;
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      void this.deps.store.save(this.items).catch(() => undefined);
    }, SAVE_DELAY_MS);
  }

  /** Writes a pending save now (quit, tests). */
  async flush(): Promise<void> {
    if (!this.saveTimer) return;
    clearTimeout(this.saveTimer);
    this.saveTimer = null;
    await this.deps.store.save(this.items).catch(() => undefined);
  }
}
