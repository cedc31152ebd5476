import { ApiError } from '../../model/service/client';
import type { RelayTimers } from '../relay/socket';

/** What the service's push-send call receives for one notification. */
export interface ForwardedNotification {
  id: string;
  kind: string;
  category: string;
  at: number;
  sourceDeviceId: string;
  sourceDeviceName: string;
  sessionId?: string;
  title: string;
  body: string;
}

export interface PushOutboxEntry {
  notification: ForwardedNotification;
  attempts: number;
  enqueuedAt: number;
}

export interface PushOutboxDeps {
  /** The service's push-send call; `token` goes out as "Authorization: Bearer". */
  send(body: ForwardedNotification, token?: string): Promise<unknown>;
  /** A fresh device token, after the service refused the session. */
  freshDeviceToken(): Promise<string | undefined>;
  now?: () => number;
  timers?: RelayTimers;
}

export const PUSH_MAX_AGE_MS = 3_600_000;
/** Waits before the second and the third attempt. */
export const PUSH_RETRY_DELAYS_MS = [30_000, 120_000] as const;
const MAX_ATTEMPTS = 3;

function refused(error: unknown): boolean {
  return error instanceof ApiError && (error.httpStatus === 401 || error.httpStatus === 403);
}

/** Forwards notifications to the service one at a time, retrying a failed one twice. */
export class PushOutbox {
  private readonly entries: PushOutboxEntry[] = [];
  private running = false;
  private disposed = false;
  private timer: unknown;
  private readonly now: () => number;
  private readonly timers: RelayTimers;

  constructor(private readonly deps: PushOutboxDeps) {
    this.now = deps.now ?? Date.now;
    this.timers = deps.timers ?? {
      setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
      clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
    };
  }

  enqueue(notification: ForwardedNotification): void {
    if (this.disposed) return;
    this.entries.push({ notification, attempts: 0, enqueuedAt: this.now() });
    if (this.timer === undefined) void this.run();
  }

  pending(): readonly PushOutboxEntry[] {
    return this.entries;
  }

  /** Stops retrying, forgets what is queued and takes nothing more. */
  dispose(): void {
    this.disposed = true;
    if (this.timer !== undefined) this.timers.clearTimeout(this.timer);
    this.timer = undefined;
    this.entries.length = 0;
  }

  private async run(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      for (;;) {
        const cutoff = this.now() - PUSH_MAX_AGE_MS;
        while (this.entries.length > 0 && this.entries[0]!.enqueuedAt < cutoff) this.entries.shift();
        // Entries behind the first may be older only when clocks jumped; drop them too.
        for (let i = this.entries.length - 1; i > 0; i--)
          if (this.entries[i]!.enqueuedAt < cutoff) this.entries.splice(i, 1);
        const entry = this.entries[0];
        if (!entry) return;
        try {
          await this.sendOnce(entry.notification);
          this.remove(entry);
        } catch {
          entry.attempts += 1;
          // Uninstalled while this attempt was under way: nothing is retried.
          if (this.disposed) return;
          if (entry.attempts >= MAX_ATTEMPTS) {
            this.remove(entry);
            continue;
          }
          const delay = PUSH_RETRY_DELAYS_MS[entry.attempts - 1]!;
          this.timer = this.timers.setTimeout(() => {
            this.timer = undefined;
            void this.run();
          }, delay);
          return;
        }
      }
    } finally {
      this.running = false;
    }
  }

  private remove(entry: PushOutboxEntry): void {
    const index = this.entries.indexOf(entry);
    if (index >= 0) this.entries.splice(index, 1);
  }

  private async sendOnce(notification: ForwardedNotification): Promise<void> {
    try {
      await this.deps.send(notification);
    } catch (error) {
      if (!refused(error)) throw error;
      // One retry with a fresh token; it does not count as an attempt of its own.
      const token = await this.deps.freshDeviceToken();
      if (!token) throw error;
      await this.deps.send(notification, token);
    }
  }
}
