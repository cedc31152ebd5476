/**
 * The per-session inbox of a running turn: notes the user sent while it ran, messages queued to be
 * sent after it, reports of background subagents, and a pending mid-turn model switch.
 */
import type { ModelCapability, ThinkingEffort, WireFormat } from '../../model';

const ID_CHARS = 'abcdefghjkmnpqrstuvwxyz23456789';

export function pendingId(prefix: 'note' | 'queue'): string {
  let out = `${prefix}-`;
  for (let i = 0; i < 8; i += 1) out += ID_CHARS[Math.floor(Math.random() * ID_CHARS.length)];
  return out;
}

export interface PendingNote {
  id: string;
  kind: 'note';
  text: string;
  at: number;
}

export interface SubagentReport {
  kind: 'report';
  id: string;
  agentId: string;
  description: string;
  ok: boolean;
  text: string;
  steps: number;
  toolCalls: number;
  elapsedMs: number;
  credits?: number;
  toolId?: string;
  error?: string;
  at: number;
}

export type Interjection = PendingNote | SubagentReport;

export interface QueuedMessage<Ctx = unknown> {
  id: string;
  text: string;
  at: number;
  ctx?: Ctx;
}

export interface PendingSnapshot {
  notes: { id: string; text: string; at: number }[];
  queued: { id: string; text: string; at: number }[];
  paused: boolean;
  editing: string[];
}

/** What a mid-turn model switch asks the loop to use from its next step on. */
export interface ModelSwitchBinding {
  model: string;
  groupCode?: string;
  transport?: WireFormat;
  effort?: ThinkingEffort;
  /** The new model's capability record and function labels, for the checks a switch must pass. */
  cap?: ModelCapability;
  modelFunc?: unknown;
}

export interface AsyncHookOutput {
  event: string;
  hookName: string;
  text: string;
}

/** One user message carrying what asynchronous hooks produced since the last step. */
export function asyncHookMessage(outputs: AsyncHookOutput[]): string {
  if (!outputs.length) return '';
  return `<context_from_hooks source="async">\n${outputs.map((o) => `[${o.event} · ${o.hookName}] ${o.text}`).join('\n---\n')}\n</context_from_hooks>`;
}

const EMPTY_SNAPSHOT: PendingSnapshot = Object.freeze({
  notes: [],
  queued: [],
  paused: false,
  editing: [],
}) as PendingSnapshot;

export function reportMessage(item: SubagentReport): string {
  const status = item.ok ? 'finished' : `did NOT finish (${item.error ?? 'unknown error'})`;
  return (
    `<subagent_report agent_id="${item.agentId}" description="${item.description.replace(/"/g, "'")}" status="${status}">\n${item.text}\n</subagent_report>\n` +
    'This is the report of the subagent you started in the background; it is not a message from the user. Continue the work you dispatched it for (fold its findings into your reply); if nothing remains to do, say so in one or two sentences.'
  );
}

export const NOTE_INSTRUCTION =
  'The user sent this while you were still working on the task above. Take it into account from here on — it may add a constraint, correct the direction, or answer something you were unsure about. Do not restart from scratch; continue the task with this in mind, and acknowledge it briefly in your reply.';

/** The interjection text of a note. */
export function interjectionPrompt(text: string): string {
  return `<user_message sent_while_you_were_working="true">\n${text.trim()}\n</user_message>\n${NOTE_INSTRUCTION}`;
}

interface SessionInbox {
  notes: PendingNote[];
  reports: SubagentReport[];
  queued: QueuedMessage[];
  paused: boolean;
  editing: Set<string>;
  snapshot?: PendingSnapshot;
}

/**
 * `PendingInputs` per session. Everything runs on the page's one script thread; the only waiting
 * party is the agent loop of the session, woken when input arrives.
 */
export class PendingInputs {
  private inboxes = new Map<string, SessionInbox>();
  private waiters = new Map<string, Set<() => void>>();
  private running = new Map<string, Set<string>>();
  private listeners = new Set<() => void>();
  private sessionListeners = new Set<(sessionId: string) => void>();
  private listening = new Map<string, number>();
  private switches = new Map<string, ModelSwitchBinding>();
  private asyncOutputs = new Map<string, AsyncHookOutput[]>();

  constructor(private readonly now: () => number = Date.now) {}

  private inbox(sessionId: string): SessionInbox {
    let inbox = this.inboxes.get(sessionId);
    if (!inbox) {
      inbox = { notes: [], reports: [], queued: [], paused: false, editing: new Set() };
      this.inboxes.set(sessionId, inbox);
    }
    return inbox;
  }

  private changed(sessionId: string): void {
    const inbox = this.inboxes.get(sessionId);
    if (inbox) {
      delete inbox.snapshot;
      if (!inbox.queued.length) inbox.paused = false;
    }
    for (const listener of this.listeners) listener();
    for (const listener of this.sessionListeners) listener(sessionId);
  }

  private wake(sessionId: string): void {
    const waiters = this.waiters.get(sessionId);
    if (!waiters) return;
    this.waiters.delete(sessionId);
    for (const wake of waiters) wake();
  }

  // Notes.

  addNote(sessionId: string, text: string, id = pendingId('note')): PendingNote {
    const note: PendingNote = { id, kind: 'note', text, at: this.now() };
    this.inbox(sessionId).notes.push(note);
    this.changed(sessionId);
    this.wake(sessionId);
    return note;
  }

  /** The notes not being edited; edited ones stay. */
  takeNotes(sessionId: string): PendingNote[] {
    const inbox = this.inboxes.get(sessionId);
    if (!inbox?.notes.length) return [];
    const taken = inbox.notes.filter((n) => !inbox.editing.has(n.id));
    if (!taken.length) return [];
    inbox.notes = inbox.notes.filter((n) => inbox.editing.has(n.id));
    this.changed(sessionId);
    return taken;
  }

  notesOf(sessionId: string): PendingNote[] {
    return [...(this.inboxes.get(sessionId)?.notes ?? [])];
  }

  removeNote(sessionId: string, id: string): boolean {
    const inbox = this.inboxes.get(sessionId);
    const index = inbox?.notes.findIndex((n) => n.id === id) ?? -1;
    if (!inbox || index < 0) return false;
    inbox.notes.splice(index, 1);
    inbox.editing.delete(id);
    this.changed(sessionId);
    return true;
  }

  drainNotes(sessionId: string): PendingNote[] {
    const inbox = this.inboxes.get(sessionId);
    if (!inbox?.notes.length) return [];
    const all = inbox.notes;
    inbox.notes = [];
    for (const note of all) inbox.editing.delete(note.id);
    this.changed(sessionId);
    return all;
  }

  // Queued messages.

  enqueue<Ctx>(sessionId: string, text: string, options: { id?: string; ctx?: Ctx } = {}): QueuedMessage<Ctx> {
    const item: QueuedMessage<Ctx> = {
      id: options.id ?? pendingId('queue'),
      text,
      at: this.now(),
      ...(options.ctx !== undefined ? { ctx: options.ctx } : {}),
    };
    this.inbox(sessionId).queued.push(item);
    this.changed(sessionId);
    return item;
  }

  /** The head of the queue, unless the queue is paused or the head is being edited. */
  takeNextQueued<Ctx = unknown>(sessionId: string): QueuedMessage<Ctx> | undefined {
    const inbox = this.inboxes.get(sessionId);
    const head = inbox?.queued[0];
    if (!inbox || !head || inbox.paused || inbox.editing.has(head.id)) return undefined;
    inbox.queued.shift();
    this.changed(sessionId);
    return head as QueuedMessage<Ctx>;
  }

  /** Puts an item back at the head (a flush that found no context to send it with). */
  requeueHead(sessionId: string, item: QueuedMessage): void {
    this.inbox(sessionId).queued.unshift(item);
    this.changed(sessionId);
  }

  hasQueued(sessionId: string): boolean {
    return (this.inboxes.get(sessionId)?.queued.length ?? 0) > 0;
  }

  isPaused(sessionId: string): boolean {
    return this.inboxes.get(sessionId)?.paused ?? false;
  }

  setPaused(sessionId: string, paused: boolean): void {
    const inbox = this.inbox(sessionId);
    if (inbox.paused === paused) return;
    if (paused && !inbox.queued.length) return;
    inbox.paused = paused;
    this.changed(sessionId);
  }

  // Editing and moving either kind.

  private find(inbox: SessionInbox, id: string): PendingNote | QueuedMessage | undefined {
    return inbox.notes.find((n) => n.id === id) ?? inbox.queued.find((q) => q.id === id);
  }

  editPendingText(sessionId: string, id: string, text: string): boolean {
    const trimmed = text.trim();
    const inbox = this.inboxes.get(sessionId);
    const item = inbox ? this.find(inbox, id) : undefined;
    if (!trimmed || !item) return false;
    item.text = trimmed;
    this.changed(sessionId);
    return true;
  }

  setEditing(sessionId: string, id: string, on: boolean): boolean {
    const inbox = this.inboxes.get(sessionId);
    if (!inbox) return false;
    if (on) {
      if (!this.find(inbox, id) || inbox.editing.has(id)) return false;
      inbox.editing.add(id);
      this.changed(sessionId);
      return true;
    }
    if (!inbox.editing.delete(id)) return false;
    this.changed(sessionId);
    // A note that was being edited became available to the agent.
    this.wake(sessionId);
    return true;
  }

  movePending(sessionId: string, id: string, target: { kind: 'note' | 'queue'; index: number }): boolean {
    const inbox = this.inboxes.get(sessionId);
    const item = inbox ? this.find(inbox, id) : undefined;
    if (!inbox || !item) return false;
    const notes = inbox.notes.filter((n) => n.id !== id);
    const queued = inbox.queued.filter((q) => q.id !== id);
    if (target.kind === 'note') {
      const index = Math.max(0, Math.min(notes.length, Math.floor(target.index)));
      notes.splice(index, 0, { id: item.id, kind: 'note', text: item.text, at: item.at });
    } else {
      const index = Math.max(0, Math.min(queued.length, Math.floor(target.index)));
      const moved: QueuedMessage = { id: item.id, text: item.text, at: item.at };
      if ('ctx' in item && item.ctx !== undefined) moved.ctx = item.ctx;
      queued.splice(index, 0, moved);
    }
    const sameIds = (a: { id: string }[], b: { id: string }[]) =>
      a.length === b.length && a.every((x, i) => x.id === b[i]!.id);
    if (sameIds(notes, inbox.notes) && sameIds(queued, inbox.queued)) return false;
    inbox.notes = notes;
    inbox.queued = queued;
    this.changed(sessionId);
    if (target.kind === 'note') this.wake(sessionId);
    return true;
  }

  removePending(sessionId: string, id: string): boolean {
    if (this.removeNote(sessionId, id)) return true;
    const inbox = this.inboxes.get(sessionId);
    const index = inbox?.queued.findIndex((q) => q.id === id) ?? -1;
    if (!inbox || index < 0) return false;
    inbox.queued.splice(index, 1);
    inbox.editing.delete(id);
    this.changed(sessionId);
    return true;
  }

  clearPending(sessionId: string): void {
    const inbox = this.inboxes.get(sessionId);
    if (!inbox) return;
    inbox.notes = [];
    inbox.queued = [];
    inbox.editing.clear();
    inbox.paused = false;
    this.changed(sessionId);
  }

  /** Moves every note, in order, to the head of the queue; answers how many moved. */
  notesToQueue(sessionId: string): number {
    const inbox = this.inboxes.get(sessionId);
    if (!inbox?.notes.length) return 0;
    const moved = inbox.notes.map((n) => ({ id: n.id, text: n.text, at: n.at }));
    inbox.notes = [];
    inbox.queued = [...moved, ...inbox.queued];
    this.changed(sessionId);
    return moved.length;
  }

  // Reports of background subagents.

  addReport(sessionId: string, report: SubagentReport): void {
    this.inbox(sessionId).reports.push(report);
    this.changed(sessionId);
    this.wake(sessionId);
  }

  takeReports(sessionId: string): SubagentReport[] {
    const inbox = this.inboxes.get(sessionId);
    if (!inbox?.reports.length) return [];
    const reports = inbox.reports;
    inbox.reports = [];
    this.changed(sessionId);
    return reports;
  }

  hasPendingInput(sessionId: string): boolean {
    const inbox = this.inboxes.get(sessionId);
    if (!inbox) return false;
    return inbox.reports.length > 0 || inbox.notes.some((n) => !inbox.editing.has(n.id));
  }

  // Views.

  snapshotPending(sessionId: string): PendingSnapshot {
    const inbox = this.inboxes.get(sessionId);
    if (!inbox || (!inbox.notes.length && !inbox.queued.length)) return EMPTY_SNAPSHOT;
    if (!inbox.snapshot) {
      inbox.snapshot = {
        notes: inbox.notes.map(({ id, text, at }) => ({ id, text, at })),
        queued: inbox.queued.map(({ id, text, at }) => ({ id, text, at })),
        paused: inbox.paused,
        editing: [...inbox.editing],
      };
    }
    return inbox.snapshot;
  }

  subscribePending(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  subscribePendingSession(listener: (sessionId: string) => void): () => void {
    this.sessionListeners.add(listener);
    return () => this.sessionListeners.delete(listener);
  }

  // Mid-turn model switches.

  /** Marks the session as having a listening turn; the release drops an untaken switch. */
  listenTurn(sessionId: string): () => void {
    this.listening.set(sessionId, (this.listening.get(sessionId) ?? 0) + 1);
    let released = false;
    return () => {
      if (released) return;
      released = true;
      const count = (this.listening.get(sessionId) ?? 1) - 1;
      if (count > 0) this.listening.set(sessionId, count);
      else {
        this.listening.delete(sessionId);
        this.switches.delete(sessionId);
      }
      this.wake(sessionId);
    };
  }

  isTurnListening(sessionId: string): boolean {
    return (this.listening.get(sessionId) ?? 0) > 0;
  }

  requestModelSwitch(sessionId: string, binding: ModelSwitchBinding): boolean {
    if (!this.isTurnListening(sessionId)) return false;
    this.switches.set(sessionId, { ...binding });
    return true;
  }

  takeModelSwitch(sessionId: string): ModelSwitchBinding | undefined {
    const binding = this.switches.get(sessionId);
    this.switches.delete(sessionId);
    return binding;
  }

  // Outputs of hooks that ran without being awaited (and late subagent reports), for the next step.

  addAsyncHookOutput(sessionId: string | undefined, output: AsyncHookOutput): void {
    const key = sessionId ?? '';
    const list = this.asyncOutputs.get(key) ?? [];
    list.push(output);
    this.asyncOutputs.set(key, list);
  }

  /** The outputs for the session and those for no session. */
  drainAsyncHookOutputs(sessionId: string): AsyncHookOutput[] {
    const own = this.asyncOutputs.get(sessionId) ?? [];
    const shared = this.asyncOutputs.get('') ?? [];
    this.asyncOutputs.delete(sessionId);
    this.asyncOutputs.delete('');
    return [...shared, ...own];
  }

  // Waiting.

  /** Resolves at once when input is pending or the signal aborted, else on the next wake or abort. */
  waitForInput(sessionId: string, signal?: AbortSignal): Promise<void> {
    if (this.hasPendingInput(sessionId) || signal?.aborted) return Promise.resolve();
    return new Promise((resolve) => {
      const set = this.waiters.get(sessionId) ?? new Set<() => void>();
      const done = () => {
        set.delete(done);
        signal?.removeEventListener('abort', done);
        resolve();
      };
      set.add(done);
      this.waiters.set(sessionId, set);
      signal?.addEventListener('abort', done, { once: true });
    });
  }

  // Background subagents the turn waits for.

  markRunning(sessionId: string, agentId: string, on: boolean): void {
    const set = this.running.get(sessionId) ?? new Set<string>();
    if (on) set.add(agentId);
    else set.delete(agentId);
    this.running.set(sessionId, set);
    if (!on) this.wake(sessionId);
  }

  runningCount(sessionId: string): number {
    return this.running.get(sessionId)?.size ?? 0;
  }

  // The loop's view: one ordered list of everything that arrived.

  /** A note or a report arrives. */
  push(sessionId: string, item: Interjection): void {
    if (item.kind === 'report') return this.addReport(sessionId, item);
    this.inbox(sessionId).notes.push({ ...item });
    this.changed(sessionId);
    this.wake(sessionId);
  }

  /** Notes not being edited and reports, removed from the inbox, in order of arrival. */
  drain(sessionId: string): Interjection[] {
    return [...this.takeNotes(sessionId), ...this.takeReports(sessionId)].sort((a, b) => a.at - b.at);
  }

  hasPending(sessionId: string): boolean {
    return this.hasPendingInput(sessionId);
  }

  wait(sessionId: string, signal?: AbortSignal): Promise<void> {
    return this.waitForInput(sessionId, signal);
  }
}

/** The name the loop and the runtime have used for the inbox. */
export { PendingInputs as InterjectionQueue };
