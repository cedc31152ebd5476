import type { IndexDelta } from '../../core/conversations/localConversationStore';
import type { ConversationRow, ConversationTag } from '../../core/conversations/types';

export interface IndexCursor {
  epoch: string;
  seq: number;
}

export interface IndexSyncDeps {
  /** Whether the executor keeps a journal of index changes ("index-journal"). */
  hasJournal(): boolean;
  /** "index.since" on the executor: with a cursor the changes since, without it the position. */
  since(cursor?: IndexCursor): Promise<unknown>;
  /** Applies changes to the local conversation index. */
  apply(delta: IndexDelta): void;
  /** Reloads the whole conversation list from the executor. */
  reload(): Promise<void>;
  /** A full reload is starting (the "conversations" phase). */
  onFullReload?(): void;
}

/** More sequence numbers than this beyond the cursor mean pushes were lost: sync afresh. */
export const MAX_AHEAD = 256;

function record(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function rowsOf<T extends { id: string }>(value: unknown): T[] {
  return Array.isArray(value)
    ? value.filter((row): row is T => typeof record(row).id === 'string' && !!record(row).id)
    : [];
}

function idsOf(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((id): id is string => typeof id === 'string') : [];
}

/** A delta in the wire's shape, keeping only rows with an id and ids that are strings. */
export function indexDeltaOf(payload: unknown): IndexDelta {
  const p = record(payload);
  return {
    upserts: rowsOf<ConversationRow>(p.upserts),
    deletes: idsOf(p.deletes),
    tags: rowsOf<ConversationTag>(p.tags),
    tagDeletes: idsOf(p.tagDeletes),
  };
}

function positionOf(value: unknown): IndexCursor | undefined {
  const p = record(value);
  return typeof p.epoch === 'string' && typeof p.seq === 'number' && Number.isFinite(p.seq)
    ? { epoch: p.epoch, seq: p.seq }
    : undefined;
}

/** Keeps the controller's conversation list in step with the executor's journal. */
export class IndexSync {
  private cursorValue: IndexCursor | undefined;
  private readonly ahead = new Set<number>();
  private running: Promise<'delta' | 'full'> | undefined;
  private buffered: unknown[] = [];

  constructor(private readonly deps: IndexSyncDeps) {}

  cursor(): IndexCursor | undefined {
    return this.cursorValue ? { ...this.cursorValue } : undefined;
  }

  reset(): void {
    this.cursorValue = undefined;
    this.ahead.clear();
  }

  /** A pushed "conversations" event. */
  push(payload: unknown): void {
    if (this.running) {
      this.buffered.push(payload);
      return;
    }
    this.deps.apply(indexDeltaOf(payload));
    this.note(positionOf(payload));
  }

  private note(position: IndexCursor | undefined): void {
    if (!position) return;
    const cursor = this.cursorValue;
    if (!cursor || cursor.epoch !== position.epoch) {
      // Another epoch: the executor's journal started over; the next sync reloads.
      if (cursor) this.reset();
      return;
    }
    if (position.seq <= cursor.seq) return;
    this.ahead.add(position.seq);
    while (this.ahead.has(cursor.seq + 1)) {
      cursor.seq += 1;
      this.ahead.delete(cursor.seq);
    }
    if (this.ahead.size > 0 && Math.max(...this.ahead) - cursor.seq > MAX_AHEAD)
      void this.sync().catch(() => undefined);
  }

  /** Brings the list up to date: by the journal when possible ("delta"), else by reloading ("full"). */
  sync(): Promise<'delta' | 'full'> {
    if (this.running) return this.running;
    const run = this.run().finally(() => {
      this.running = undefined;
      const buffered = this.buffered;
      this.buffered = [];
      for (const payload of buffered) this.push(payload);
    });
    this.running = run;
    return run;
  }

  private async run(): Promise<'delta' | 'full'> {
    const cursor = this.cursorValue;
    if (cursor && this.deps.hasJournal()) {
      try {
        const answer = record(await this.deps.since(cursor));
        const position = positionOf(answer);
        if (answer.reset !== true && position && position.epoch === cursor.epoch) {
          this.deps.apply(indexDeltaOf(answer));
          this.cursorValue = position;
          this.ahead.clear();
          return 'delta';
        }
      } catch {
        // Fall through to a full reload.
      }
    }
    this.deps.onFullReload?.();
    this.reset();
    if (this.deps.hasJournal()) {
      try {
        this.cursorValue = positionOf(await this.deps.since());
      } catch {
        this.cursorValue = undefined;
      }
    }
    await this.deps.reload();
    return 'full';
  }
}
