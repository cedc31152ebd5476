/**
 * The user's notification preferences, kept as JSON in the settings storage under
 * "quorvik.notificationPrefs". Every value is normalised on read, so a hand-edited or older value
 * never breaks delivery: what is not of the right type takes its default.
 */
import { NOTIFICATION_CATEGORIES, type NotificationCategory } from './notificationTypes';

export type SystemMode = 'off' | 'when-away' | 'always';

export interface NotificationPrefs {
  categories: Record<NotificationCategory, boolean>;
  systemMode: SystemMode;
  sound: boolean;
  badge: boolean;
  quietHours: { enabled: boolean; start: string; end: string };
  remoteInitiatedOnExecutor: boolean;
  scheduler: { success: boolean; failure: boolean };
  taskEventsToSystem: boolean;
  push: { enabled: boolean; includeContent: boolean };
}

export const PREFS_KEY = 'quorvik.notificationPrefs';
export const SYSTEM_MODES: readonly SystemMode[] = ['off', 'when-away', 'always'];
export const HHMM = /^([01]\d|2[0-3]):[0-5]\d$/;

export function defaultNotificationPrefs(): NotificationPrefs {
  return {
    categories: { attention: true, result: true, task: true, remote: true, system: true },
    systemMode: 'when-away',
    sound: true,
    badge: true,
    quietHours: { enabled: false, start: '23:00', end: '08:00' },
    remoteInitiatedOnExecutor: true,
    scheduler: { success: true, failure: true },
    taskEventsToSystem: true,
    push: { enabled: true, includeContent: false },
  };
}

type Loose = Record<string, unknown>;
const obj = (value: unknown): Loose =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Loose) : {};
const bool = (value: unknown, fallback: boolean) => (typeof value === 'boolean' ? value : fallback);
const time = (value: unknown, fallback: string) => (typeof value === 'string' && HHMM.test(value) ? value : fallback);

export function normalizeNotificationPrefs(raw: unknown): NotificationPrefs {
  const d = defaultNotificationPrefs();
  const r = obj(raw);
  const categories = obj(r.categories);
  const quiet = obj(r.quietHours);
  const scheduler = obj(r.scheduler);
  const push = obj(r.push);
  return {
    categories: Object.fromEntries(
      NOTIFICATION_CATEGORIES.map((c) => [c, bool(categories[c], d.categories[c])]),
    ) as NotificationPrefs['categories'],
    systemMode: SYSTEM_MODES.includes(r.systemMode as SystemMode) ? (r.systemMode as SystemMode) : d.systemMode,
    sound: bool(r.sound, d.sound),
    badge: bool(r.badge, d.badge),
    quietHours: {
      enabled: bool(quiet.enabled, d.quietHours.enabled),
      start: time(quiet.start, d.quietHours.start),
      end: time(quiet.end, d.quietHours.end),
    },
    remoteInitiatedOnExecutor: bool(r.remoteInitiatedOnExecutor, d.remoteInitiatedOnExecutor),
    scheduler: {
      success: bool(scheduler.success, d.scheduler.success),
      failure: bool(scheduler.failure, d.scheduler.failure),
    },
    taskEventsToSystem: bool(r.taskEventsToSystem, d.taskEventsToSystem),
    push: {
      enabled: bool(push.enabled, d.push.enabled),
      includeContent: bool(push.includeContent, d.push.includeContent),
    },
  };
}

/** The dotted paths of every leaf setting, in display order. */
export function prefLeaves(prefs: NotificationPrefs): [string, unknown][] {
  const out: [string, unknown][] = [];
  const walk = (value: unknown, path: string) => {
    if (typeof value === 'object' && value !== null) {
      for (const [key, inner] of Object.entries(value)) walk(inner, path ? `${path}.${key}` : key);
    } else out.push([path, value]);
  };
  walk(prefs, '');
  return out;
}

export type NotificationPrefsPatch = Partial<{
  [K in keyof NotificationPrefs]: NotificationPrefs[K] extends object
    ? Partial<NotificationPrefs[K]>
    : NotificationPrefs[K];
}>;

/** Read lazily from the settings storage, cached; an update replaces the cache and tells subscribers. */
export class NotificationPrefsStore {
  private cached: NotificationPrefs | null = null;
  private readonly listeners = new Set<(prefs: NotificationPrefs) => void>();

  constructor(private readonly storage: () => Pick<Storage, 'getItem' | 'setItem'> | undefined) {}

  current(): NotificationPrefs {
    if (!this.cached) {
      let raw: unknown;
      try {
        const text = this.storage()?.getItem(PREFS_KEY);
        raw = text ? JSON.parse(text) : undefined;
      } catch {
        raw = undefined;
      }
      this.cached = normalizeNotificationPrefs(raw);
    }
    return this.cached;
  }

  /** Deep-merges the patch, normalises, and stores only when something changed. */
  update(patch: NotificationPrefsPatch): { prefs: NotificationPrefs; changed: string[] } {
    const before = this.current();
    const merged: Loose = { ...before, ...patch };
    for (const key of ['categories', 'quietHours', 'scheduler', 'push'] as const)
      merged[key] = { ...before[key], ...obj(patch[key]) };
    const next = normalizeNotificationPrefs(merged);
    const old = new Map(prefLeaves(before));
    const changed = prefLeaves(next)
      .filter(([path, value]) => old.get(path) !== value)
      .map(([path]) => path);
    if (!changed.length) return { prefs: before, changed };
    this.cached = next;
    try {
      this.storage()?.setItem(PREFS_KEY, JSON.stringify(next));
    } catch {
      // The cache holds the change for this run even when the storage refuses it.
    }
    for (const listener of [...this.listeners]) listener(next);
    return { prefs: next, changed };
  }

  subscribe(listener: (prefs: NotificationPrefs) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Forgets the cache (tests, a storage swapped under it). */
  reset(): void {
    this.cached = null;
  }
}

/** The value of a dotted path. */
export function prefValue(prefs: NotificationPrefs, path: string): unknown {
  let value: unknown = prefs;
  for (const part of path.split('.')) value = obj(value)[part];
  return value;
}
