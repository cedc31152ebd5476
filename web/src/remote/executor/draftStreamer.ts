/** Streams one turn's drafts to the controller: coalesced per interval, as deltas where they are smaller. */
import type { AssistantDraft } from '../../agent/turn/records';
import { applyDraftDelta, diffDraft } from '../relay/draftDelta';
import { slimDraftView } from './draftSlim';

export interface StreamerCaps {
  deltaOk?: boolean;
  slimOk?: boolean;
}

export interface StreamerTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface DraftStreamerOptions {
  /** Sends "draft.snapshot" or "draft.delta" for this turn's conversation. */
  send(type: 'draft.snapshot' | 'draft.delta', payload: Record<string, unknown>): void;
  /** The flush interval now (it grows with the number of turns streamed at once). */
  intervalMs(): number;
  caps?: StreamerCaps;
  now?: () => number;
  timers?: StreamerTimers;
}

export const SNAPSHOT_MAX_AGE_MS = 30_000;
export const FRAMES_PER_SECOND = 64;

/** The flush interval for `streams` turns streamed at once: 100 ms for one, growing with the count. */
export function streamInterval(streams: number, framesPerSec = FRAMES_PER_SECOND): number {
  return Math.max(100, Math.ceil((1000 * Math.max(1, streams)) / Math.max(1, framesPerSec * 0.375)));
}

const globalTimers: StreamerTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class DraftStreamer {
  private rev = 0;
  private latest: AssistantDraft | undefined;
  private timer: unknown;
  private replica: unknown;
  private lastSnapshotAt = 0;
  private lastFlushAt = -Infinity;
  private level = 0;
  private deltaOk: boolean;
  private slim: boolean;
  private stopped = false;
  private readonly now: () => number;
  private readonly timers: StreamerTimers;

  constructor(private readonly options: DraftStreamerOptions) {
    this.deltaOk = !!options.caps?.deltaOk;
    this.slim = !!options.caps?.slimOk;
    this.now = options.now ?? Date.now;
    this.timers = options.timers ?? globalTimers;
  }

  setCaps(caps: StreamerCaps): void {
    this.deltaOk = !!caps.deltaOk;
    if (!!caps.slimOk !== this.slim) {
      this.slim = !!caps.slimOk;
      this.level = 0;
    }
    if (!this.deltaOk) this.replica = undefined;
  }

  push(draft: AssistantDraft): void {
    if (this.stopped) return;
    this.latest = draft;
    if (this.timer !== undefined) return;
    const wait = this.lastFlushAt + this.options.intervalMs() - this.now();
    if (wait <= 0) this.flush();
    else
      this.timer = this.timers.setTimeout(() => {
        this.timer = undefined;
        this.flush();
      }, wait);
  }

  flush(): void {
    this.send(false);
  }

  /** Cancels a scheduled flush and sends the whole draft now. */
  forceSnapshot(): void {
    this.send(true);
  }

  /** Takes over a draft that streamed without this streamer (a local turn a controller starts watching). */
  adopt(draft: AssistantDraft): void {
    this.latest = draft;
  }

  latestDraft(): AssistantDraft | undefined {
    return this.latest;
  }

  stop(): void {
    this.cancelTimer();
    this.stopped = true;
  }

  private send(whole: boolean): void {
    this.cancelTimer();
    const draft = this.latest;
    if (!draft || this.stopped) return;
    this.lastFlushAt = this.now();
    const slimmed = slimDraftView(draft, { slim: this.slim, startLevel: this.level });
    this.level = slimmed.level;
    if (
      !whole &&
      this.deltaOk &&
      this.replica !== undefined &&
      this.now() - this.lastSnapshotAt < SNAPSHOT_MAX_AGE_MS
    ) {
      const ops = diffDraft(this.replica, slimmed.view);
      if (ops.length === 0) return;
      const opsJson = JSON.stringify(ops);
      if (opsJson.length < slimmed.json.length) {
        try {
          const next = applyDraftDelta(this.replica, ops);
          this.rev += 1;
          this.options.send('draft.delta', { rev: this.rev, ops });
          this.replica = next;
          return;
        } catch {
          // a delta that does not apply here would not apply there either: send the whole draft
        }
      }
    }
    this.snapshot(slimmed.view, slimmed.json);
  }

  private snapshot(view: AssistantDraft, json: string): void {
    this.rev += 1;
    // The JSON text was measured already; the frame carries the parsed copy so the socket encodes once.
    this.options.send('draft.snapshot', { rev: this.rev, draft: view });
    this.replica = this.deltaOk ? (JSON.parse(json) as unknown) : undefined;
    this.lastSnapshotAt = this.now();
  }

  private cancelTimer(): void {
    if (this.timer !== undefined) this.timers.clearTimeout(this.timer);
    this.timer = undefined;
  }
}
