/** Keeps a controller's conversation list in step: fingerprints, a journal of changed keys and cursors. */

export interface IndexRow {
  id: string;
  [key: string]: unknown;
}

export interface IndexChanges {
  upserts: IndexRow[];
  deletes: string[];
  tags: IndexRow[];
  tagDeletes: string[];
}

export const JOURNAL_MAX_KEYS = 2000;

const ROW_FIELDS = [
  'id',
  'title',
  'favorite',
  'pinnedAt',
  'status',
  'lastRunStatus',
  'workspaceId',
  'tagIds',
  'updatedAt',
  'lastSentAt',
  'createdAt',
  'model',
] as const;
const TAG_FIELDS = ['id', 'name', 'slug', 'color', 'sortIndex', 'updatedAt'] as const;

function fingerprint(row: IndexRow, fields: readonly string[]): string {
  return JSON.stringify(
    fields.map((f) => (f === 'tagIds' && Array.isArray(row[f]) ? row[f].join(',') : (row[f] ?? null))),
  );
}

/** A row as sent to a controller: without the fields that stay on this computer. */
export function wireRow(row: IndexRow): IndexRow {
  const { agentSnapshot: _snapshot, originMeta: _meta, ...rest } = row;
  return rest;
}

function newEpoch(now: number, random: () => number): string {
  let suffix = '';
  for (let i = 0; i < 6; i++) suffix += Math.floor(random() * 36).toString(36);
  return `${now.toString(36)}-${suffix}`;
}

export class ConversationIndexJournal {
  epoch: string;
  seq = 0;
  floor = 0;
  private journal = new Map<string, number>();
  private rows = new Map<string, string>();
  private tags = new Map<string, string>();

  constructor(now: number, random: () => number = Math.random) {
    this.epoch = newEpoch(now, random);
  }

  /** Compares with the last flush; answers the changes (and moves the journal) or nothing. */
  update(rows: readonly IndexRow[], tags: readonly IndexRow[]): IndexChanges | undefined {
    const changes: IndexChanges = { upserts: [], deletes: [], tags: [], tagDeletes: [] };
    const nextRows = new Map<string, string>();
    for (const row of rows) {
      const print = fingerprint(row, ROW_FIELDS);
      nextRows.set(row.id, print);
      if (this.rows.get(row.id) !== print) changes.upserts.push(wireRow(row));
    }
    for (const id of this.rows.keys()) if (!nextRows.has(id)) changes.deletes.push(id);
    const nextTags = new Map<string, string>();
    for (const tag of tags) {
      const print = fingerprint(tag, TAG_FIELDS);
      nextTags.set(tag.id, print);
      if (this.tags.get(tag.id) !== print) changes.tags.push(tag);
    }
    for (const id of this.tags.keys()) if (!nextTags.has(id)) changes.tagDeletes.push(id);
    this.rows = nextRows;
    this.tags = nextTags;
    const keys = [
      ...changes.upserts.map((r) => `c:${r.id}`),
      ...changes.deletes.map((id) => `c:${id}`),
      ...changes.tags.map((t) => `t:${t.id}`),
      ...changes.tagDeletes.map((id) => `t:${id}`),
    ];
    if (!keys.length) return undefined;
    this.seq += 1;
    for (const key of keys) {
      this.journal.delete(key);
      this.journal.set(key, this.seq);
    }
    while (this.journal.size > JOURNAL_MAX_KEYS) {
      const [oldest, seq] = this.journal.entries().next().value as [string, number];
      this.journal.delete(oldest);
      this.floor = seq;
    }
    return changes;
  }

  /** Forgets everything; the seq moves on and the floor follows, so old cursors reset. */
  reset(): void {
    this.journal.clear();
    this.rows.clear();
    this.tags.clear();
    this.seq += 1;
    this.floor = this.seq;
  }

  /** The delta since `cursor`, a reset, or the position alone when no cursor is given. */
  since(cursor: unknown, rows: readonly IndexRow[], tags: readonly IndexRow[]): Record<string, unknown> {
    const c = cursor && typeof cursor === 'object' ? (cursor as { epoch?: unknown; seq?: unknown }) : undefined;
    if (!c) return { epoch: this.epoch, seq: this.seq };
    const seq = typeof c.seq === 'number' ? c.seq : NaN;
    if (c.epoch !== this.epoch || !(seq >= this.floor) || seq > this.seq)
      return { epoch: this.epoch, seq: this.seq, reset: true };
    const rowById = new Map(rows.map((r) => [r.id, r]));
    const tagById = new Map(tags.map((t) => [t.id, t]));
    const upserts: IndexRow[] = [];
    const deletes: string[] = [];
    const outTags: IndexRow[] = [];
    const tagDeletes: string[] = [];
    for (const [key, at] of this.journal) {
      if (at <= seq) continue;
      const id = key.slice(2);
      if (key.startsWith('c:')) {
        const row = rowById.get(id);
        if (row) upserts.push(wireRow(row));
        else deletes.push(id);
      } else {
        const tag = tagById.get(id);
        if (tag) outTags.push(tag);
        else tagDeletes.push(id);
      }
    }
    return { epoch: this.epoch, seq: this.seq, upserts, deletes, tags: outTags, tagDeletes };
  }
}
