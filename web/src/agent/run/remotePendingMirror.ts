/**
 * The notes and queued messages of conversations that run on the computer this device controls.
 * That computer owns the inbox; this copy is replaced by every snapshot it sends and changed ahead
 * of its answer for the user's own edits, so the tray does not wait for the round trip.
 */
import type { PendingSnapshot } from '../loop/interjections';

type Item = PendingSnapshot['notes'][number];

const EMPTY: PendingSnapshot = Object.freeze({
  notes: Object.freeze([]) as unknown as Item[],
  queued: Object.freeze([]) as unknown as Item[],
  paused: false,
  editing: Object.freeze([]) as unknown as string[],
}) as PendingSnapshot;

/** Longest note or queued text taken from the peer. */
const MAX_ITEM_CHARS = 100_000;
const MAX_ITEMS = 500;

function itemsOf(value: unknown): Item[] {
  if (!Array.isArray(value)) return [];
  const out: Item[] = [];
  for (const entry of value.slice(0, MAX_ITEMS)) {
    if (!entry || typeof entry !== 'object') continue;
    const { id, text, at } = entry as Record<string, unknown>;
    if (typeof id !== 'string' || !id || typeof text !== 'string') continue;
    out.push({ id, text: text.slice(0, MAX_ITEM_CHARS), at: typeof at === 'number' && Number.isFinite(at) ? at : 0 });
  }
  return out;
}

/**
 * A snapshot as sent by the executor, rebuilt field by field; undefined when it is not one (the
 * mirror then keeps what it has).
 */
export function pendingSnapshotFrom(value: unknown): PendingSnapshot | undefined {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return undefined;
  const v = value as Record<string, unknown>;
  const known = ['notes', 'queued', 'paused', 'editing'].some((key) => key in v);
  if (!known) return undefined;
  const notes = itemsOf(v.notes);
  const ids = new Set(notes.map((n) => n.id));
  const editing = Array.isArray(v.editing)
    ? v.editing.filter((id): id is string => typeof id === 'string' && ids.has(id))
    : [];
  return { notes, queued: itemsOf(v.queued), paused: v.paused === true, editing };
}

export class RemotePendingMirror {
  private readonly sessions = new Map<string, PendingSnapshot>();
  private readonly listeners = new Set<() => void>();

  /** The same object until the session's inbox changes. */
  snapshotPending(sessionId: string): PendingSnapshot {
    return this.sessions.get(sessionId) ?? EMPTY;
  }

  subscribePending(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Takes the executor's snapshot of one session; a value that is not a snapshot changes nothing. */
  replace(sessionId: string, snapshot: unknown): boolean {
    const next = pendingSnapshotFrom(snapshot);
    if (!next) return false;
    this.put(sessionId, next);
    return true;
  }

  addNote(sessionId: string, note: Item): void {
    const current = this.snapshotPending(sessionId);
    this.put(sessionId, { ...current, notes: [...current.notes.filter((n) => n.id !== note.id), { ...note }] });
  }

  edit(sessionId: string, id: string, text: string): boolean {
    const current = this.snapshotPending(sessionId);
    const change = (list: Item[]) => list.map((item) => (item.id === id ? { ...item, text } : item));
    if (!current.notes.some((n) => n.id === id) && !current.queued.some((q) => q.id === id)) return false;
    this.put(sessionId, { ...current, notes: change(current.notes), queued: change(current.queued) });
    return true;
  }

  /** Moves an item into the notes or the queue at `index` (clamped). */
  move(sessionId: string, id: string, target: { kind: 'note' | 'queue'; index: number }): boolean {
    const current = this.snapshotPending(sessionId);
    const item = current.notes.find((n) => n.id === id) ?? current.queued.find((q) => q.id === id);
    if (!item) return false;
    const notes = current.notes.filter((n) => n.id !== id);
    const queued = current.queued.filter((q) => q.id !== id);
    const list = target.kind === 'note' ? notes : queued;
    const index = Math.max(0, Math.min(list.length, Math.floor(target.index) || 0));
    list.splice(index, 0, { id: item.id, text: item.text, at: item.at });
    const sameIds = (a: Item[], b: Item[]) => a.length === b.length && a.every((x, i) => x.id === b[i]!.id);
    if (sameIds(notes, current.notes) && sameIds(queued, current.queued)) return false;
    const editing = current.editing.filter((e) => notes.some((n) => n.id === e));
    this.put(sessionId, { ...current, notes, queued, editing });
    return true;
  }

  remove(sessionId: string, id: string): boolean {
    const current = this.snapshotPending(sessionId);
    const notes = current.notes.filter((n) => n.id !== id);
    const queued = current.queued.filter((q) => q.id !== id);
    if (notes.length === current.notes.length && queued.length === current.queued.length) return false;
    this.put(sessionId, { ...current, notes, queued, editing: current.editing.filter((e) => e !== id) });
    return true;
  }

  /** Forgets every session (leaving remote mode). */
  clear(): void {
    if (!this.sessions.size) return;
    this.sessions.clear();
    this.emit();
  }

  /** A session whose lists are both empty is dropped. */
  private put(sessionId: string, snapshot: PendingSnapshot): void {
    if (!snapshot.notes.length && !snapshot.queued.length) {
      if (this.sessions.delete(sessionId)) this.emit();
      return;
    }
    this.sessions.set(sessionId, snapshot);
    this.emit();
  }

  private emit(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

/** The page's mirror: remote mode feeds it, the chat store and the pending tray read it. */
export const remotePendingMirror = new RemotePendingMirror();

/** Notes and queued messages as the tray reads them. */
export interface PendingView {
  snapshotPending(sessionId: string): PendingSnapshot;
  subscribePending(listener: () => void): () => void;
}

/** This page's own inbox, whose queue the user may also hold back. */
export interface PausablePendingView extends PendingView {
  setPaused(sessionId: string, paused: boolean): void;
}

/**
 * This page's inbox locally, the mirror of the controlled computer's while remote: `remote` says
 * which, and `subscribeRemote` tells when that changes.
 */
export function remoteAwarePending(
  local: PausablePendingView,
  mirror: PendingView,
  remote: () => boolean,
  subscribeRemote: (listener: () => void) => () => void,
): PendingView & { setPaused(sessionId: string, paused: boolean): boolean } {
  return {
    snapshotPending: (sessionId) => (remote() ? mirror : local).snapshotPending(sessionId),
    // The controlled computer's queue takes no pause from here: it pauses itself after a stop.
    setPaused: (sessionId, paused) => {
      if (remote()) return false;
      local.setPaused(sessionId, paused);
      return true;
    },
    subscribePending: (listener) => {
      const offs = [local.subscribePending(listener), mirror.subscribePending(listener), subscribeRemote(listener)];
      return () => {
        for (const off of offs) off();
      };
    },
  };
}
