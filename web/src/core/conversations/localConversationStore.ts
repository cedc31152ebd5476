/**
 * The page's one entry point to the local conversation history: picks and opens the repository,
 * keeps an index that screens render synchronously, and orders the writes of each conversation.
 */
import { hasNativeHost } from '../host/nativeHost';
import { pageMark } from '../page/pageMark';
import {
  artifactsFrom,
  storedMessageFrom,
  toolEventFrom,
  type ChatMessageInput,
  type ChatToolEntry,
} from './chatRecords';
import { IndexedDbConversationRepository } from './indexedDbRepository';
import { conversationErrors } from './localConversationError';
import { FIRST_PAGE_ROWS, takeListingHeadStart, type ListingHeadStart } from './listingHeadStart';
import { MemoryConversationRepository } from './memoryRepository';
import { compareRows, compareTags, sameModelBinding } from './rules';
import { titleFromMessage } from './sessionTitles';
import { SqliteConversationRepository } from './sqliteRepository';
import {
  FINISHED_RUN_STATUSES,
  type ConversationBundle,
  type ConversationPage,
  type ConversationRepository,
  type ConversationRow,
  type ConversationTag,
  type MessageSnippet,
  type ModelBinding,
  type StoredToolEvent,
  type WindowOptions,
} from './types';

export interface RunStart {
  sessionId: string;
  title: string;
  model: string;
  modelBinding?: Omit<ModelBinding, 'at'> & { at?: number };
  localRuntime: boolean;
  workspaceId?: string;
  agentSnapshot?: unknown;
  userMessage: ChatMessageInput;
  assistantMessage: ChatMessageInput;
  runId: string;
  sequenceStart: number;
}

export interface CheckpointInput {
  sessionId: string;
  assistantMessage: ChatMessageInput;
  runId: string;
  sequence: number;
  runStatus: string;
  route?: 'local' | 'server';
  startedAt: number;
  completedAt?: number;
}

export interface IndexDelta {
  upserts?: ConversationRow[];
  deletes?: string[];
  tags?: ConversationTag[];
  tagDeletes?: string[];
}

export type SessionEndReason = 'delete' | 'archive';

export interface LocalConversationStoreOptions {
  chooseRepository?: () => ConversationRepository;
  /**
   * The repository already being opened, with its first page asked for, by the page's entry;
   * taken on the first opening. By default the entry's own when the repository is not chosen
   * by the caller.
   */
  headStart?: () => ListingHeadStart | null;
  now?: () => number;
  /** Fires the "SessionEnd" hooks of a conversation; failures are the caller's to ignore. */
  sessionEnd?: (sessionId: string, reason: SessionEndReason, workspaceId: string | undefined) => Promise<void>;
}

const CHECKPOINT_DEBOUNCE_MS = 350;
const CHECKPOINT_CEILING_MS = 2000;
const SLOW_PULL_MS = 250;
export { FIRST_PAGE_ROWS };

export function chooseDefaultRepository(): ConversationRepository {
  if (hasNativeHost()) return new SqliteConversationRepository();
  if (typeof indexedDB !== 'undefined') return new IndexedDbConversationRepository(indexedDB);
  return new MemoryConversationRepository();
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Settles when `promise` settles, whatever its outcome. */
function settled(promise: Promise<unknown>): Promise<void> {
  return promise.then(
    () => undefined,
    () => undefined,
  );
}

export class LocalConversationStore {
  protected repository: ConversationRepository | null = null;
  private chosenHere = false;
  private initPromise: Promise<void> | null = null;
  /** The entry's first page, used by the first pull when nothing changed since it was asked. */
  private earlyPage: Promise<ConversationPage> | null = null;
  private summaries: ConversationRow[] = [];
  private tagSummaries: ConversationTag[] = [];
  private lastLoadError: string | null = null;
  private indexLoading = false;
  private indexLoaded = false;
  private indexInFlight: Promise<void> | null = null;
  private indexDirty = false;
  private readonly listeners = new Set<() => void>();
  private overlayRows = new Map<string, ConversationRow>();
  private overlayDeletes = new Set<string>();
  private overlayTags = new Map<string, ConversationTag>();
  private overlayTagDeletes = new Set<string>();
  private overlaySeq = new Map<string, number>();
  private deltaSeq = 0;
  private checkpointTimers = new Map<string, ReturnType<typeof setTimeout>>();
  private checkpointInputs = new Map<string, CheckpointInput>();
  private checkpointPendingSince = new Map<string, number>();
  private writtenTools = new Map<string, unknown[]>();
  private flushChains = new Map<string, Promise<void>>();
  private readonly writeTails = new Map<string, Promise<void>>();
  private readonly draftWrites = new Map<string, Promise<void>>();
  private recovered: string[] = [];
  protected readonly now: () => number;
  private readonly choose: () => ConversationRepository;
  private readonly headStart: () => ListingHeadStart | null;
  private sessionEnd: LocalConversationStoreOptions['sessionEnd'];

  constructor(options: LocalConversationStoreOptions = {}) {
    this.choose = options.chooseRepository ?? chooseDefaultRepository;
    this.headStart = options.headStart ?? (options.chooseRepository ? () => null : takeListingHeadStart);
    this.now = options.now ?? Date.now;
    this.sessionEnd = options.sessionEnd;
  }

  // --- Opening ------------------------------------------------------------------------------

  init(): Promise<void> {
    if (this.initPromise) return this.initPromise;
    const opening = (async () => {
      pageMark('index:open');
      let head: ListingHeadStart | null = null;
      if (!this.repository) {
        head = this.headStart();
        this.repository = head?.repository ?? this.choose();
        this.chosenHere = true;
      }
      const repo = this.repository;
      this.recovered = (head && (await this.openedAhead(head))) ?? (await this.open(repo));
      await this.refreshIndex();
      if (this.chosenHere) void this.repairRefTitles().catch(() => undefined);
    })();
    this.initPromise = opening.catch((error: unknown) => {
      if (this.initPromise === guarded) this.initPromise = null;
      this.setLoadError(messageOf(error));
      throw error;
    });
    const guarded = this.initPromise;
    return guarded;
  }

  private async open(repo: ConversationRepository): Promise<string[]> {
    await repo.init();
    return repo.markRunningInterrupted(this.now());
  }

  /**
   * The runs the entry's opening recovered, its first page kept for the first pull; null when
   * that opening failed, so the usual one runs and its failure is the one reported.
   */
  private async openedAhead(head: ListingHeadStart): Promise<string[] | null> {
    try {
      await head.opened;
      const recovered = await head.recovered;
      this.earlyPage = head.firstPage;
      return recovered;
    } catch {
      return null;
    }
  }

  /** Rewrites titles that were made from raw file references; the edits layer provides it. */
  protected async repairRefTitles(): Promise<void> {}

  /** The repository once opened; a remote controller's repository calls go straight to it. */
  openedRepository(): ConversationRepository | null {
    return this.initPromise ? this.repository : null;
  }

  protected async repo(): Promise<ConversationRepository> {
    await this.init();
    return this.repository!;
  }

  async refresh(): Promise<void> {
    const wasOpen = this.initPromise !== null;
    try {
      await this.init();
      if (wasOpen) await this.refreshIndex();
    } catch (error) {
      this.setLoadError(messageOf(error));
      throw error;
    }
  }

  private setLoadError(message: string | null): void {
    if (this.lastLoadError === message) return;
    this.lastLoadError = message;
    this.emit();
  }

  snapshot(): ConversationRow[] {
    return this.summaries;
  }

  tagsSnapshot(): ConversationTag[] {
    return this.tagSummaries;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  protected emit(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch {
        // a failing screen does not stop the others
      }
    }
  }

  loadError(): string | null {
    return this.lastLoadError;
  }

  indexPending(): boolean {
    return this.indexLoading;
  }

  indexReady(): boolean {
    return this.indexLoaded;
  }

  recoveredAtStartup(): string[] {
    return this.recovered;
  }

  async list(): Promise<ConversationRow[]> {
    return (await this.repo()).listConversations();
  }

  async search(query: string): Promise<ConversationRow[]> {
    return (await this.repo()).searchConversations(query);
  }

  async searchSnippets(query: string, ids: string[]): Promise<MessageSnippet[]> {
    return (await this.repo()).searchMessageSnippets(query, ids);
  }

  async has(id: string): Promise<boolean> {
    return (await (await this.repo()).getConversationRow(id)) !== null;
  }

  async load(id: string, options?: WindowOptions): Promise<ConversationBundle | null> {
    const repo = await this.repo();
    await this.writesSettled(id);
    return repo.getConversation(id, options);
  }

  async loadRow(id: string): Promise<ConversationRow | null> {
    return (await this.repo()).getConversationRow(id);
  }

  async loadRequired(id: string, options?: WindowOptions): Promise<ConversationBundle> {
    const bundle = await this.load(id, options);
    if (!bundle) throw conversationErrors.sessionNotFound();
    return bundle;
  }

  async loadRowRequired(id: string): Promise<ConversationRow> {
    const row = await this.loadRow(id);
    if (!row) throw conversationErrors.sessionNotFound();
    return row;
  }

  async loadToolDetail(a: unknown, b: unknown, c: unknown): Promise<unknown> {
    const repo = await this.repo();
    return repo.getToolDetail ? repo.getToolDetail(a, b, c) : null;
  }

  // --- The index ----------------------------------------------------------------------------

  refreshIndex(): Promise<void> {
    this.indexDirty = true;
    if (this.indexInFlight) return this.indexInFlight;
    const loop = (async () => {
      try {
        while (this.indexDirty) {
          this.indexDirty = false;
          await this.pullOnce();
        }
      } finally {
        this.indexInFlight = null;
      }
    })();
    this.indexInFlight = loop;
    return loop;
  }

  private async pullOnce(): Promise<void> {
    const repo = this.repository;
    if (!repo) return;
    this.indexLoading = true;
    const slow = setTimeout(() => {
      if (this.indexLoading) this.emit();
    }, SLOW_PULL_MS);
    const snapshotPoint = this.deltaSeq;
    let pulled = false;
    try {
      pageMark('index:pull');
      const first = this.indexLoaded ? null : await this.pullFirstPage(repo);
      const rows =
        first ??
        (await repo.listConversations((partial, done) => {
          if (done) this.summaries = this.withOverlays(partial);
          else {
            const last = partial[partial.length - 1];
            const rest = last ? this.summaries.filter((row) => compareRows(row, last) > 0) : this.summaries;
            this.summaries = this.withOverlays([...partial, ...rest]);
          }
          this.indexLoaded = true;
          this.lastLoadError = null;
          this.emit();
        }));
      pageMark('index:rows');
      const tags = await repo.listTags();
      this.pruneOverlays(rows, tags, snapshotPoint);
      this.summaries = this.withOverlays(rows);
      this.tagSummaries = this.withTagOverlays(tags);
      this.indexLoaded = true;
      this.lastLoadError = null;
      pulled = true;
    } finally {
      this.indexLoading = false;
      clearTimeout(slow);
      if (pulled) {
        this.emit();
        pageMark('index:complete');
      }
    }
  }

  /**
   * The newest rows, shown at once when more follow. Answers them when they are all there
   * are, and null when the full listing has the rest.
   */
  private async pullFirstPage(repo: ConversationRepository): Promise<ConversationRow[] | null> {
    const page = (await this.takeEarlyPage()) ?? (await repo.listConversationsPage({ limit: FIRST_PAGE_ROWS }));
    if (!page.nextCursor) return page.items;
    this.summaries = this.withOverlays(page.items);
    this.indexLoaded = true;
    this.lastLoadError = null;
    this.emit();
    pageMark('index:first-page');
    return null;
  }

  /** The entry's first page once; not when a change arrived since (it may predate it) or it failed. */
  private async takeEarlyPage(): Promise<ConversationPage | null> {
    const early = this.earlyPage;
    this.earlyPage = null;
    if (!early || this.deltaSeq !== 0) return null;
    return early.catch(() => null);
  }

  private pruneOverlays(rows: ConversationRow[], tags: ConversationTag[], snapshotPoint: number): void {
    const seenBefore = (key: string) => (this.overlaySeq.get(key) ?? 0) <= snapshotPoint;
    const pulledRows = new Map(rows.map((row) => [row.id, row]));
    for (const [id, overlay] of this.overlayRows) {
      const pulled = pulledRows.get(id);
      if (seenBefore(`c:${id}`) || (pulled && pulled.updatedAt >= overlay.updatedAt)) this.overlayRows.delete(id);
    }
    for (const id of this.overlayDeletes) {
      if (seenBefore(`c:${id}`) || !pulledRows.has(id)) this.overlayDeletes.delete(id);
    }
    const pulledTags = new Map(tags.map((tag) => [tag.id, tag]));
    for (const [id, overlay] of this.overlayTags) {
      const pulled = pulledTags.get(id);
      if (seenBefore(`t:${id}`) || (pulled && pulled.updatedAt >= overlay.updatedAt)) this.overlayTags.delete(id);
    }
    for (const id of this.overlayTagDeletes) {
      if (seenBefore(`t:${id}`) || !pulledTags.has(id)) this.overlayTagDeletes.delete(id);
    }
    for (const key of [...this.overlaySeq.keys()]) {
      const id = key.slice(2);
      const used = key.startsWith('c:')
        ? this.overlayRows.has(id) || this.overlayDeletes.has(id)
        : this.overlayTags.has(id) || this.overlayTagDeletes.has(id);
      if (!used) this.overlaySeq.delete(key);
    }
  }

  private withOverlays(rows: ConversationRow[]): ConversationRow[] {
    const byId = new Map(rows.filter((row) => !this.overlayDeletes.has(row.id)).map((row) => [row.id, row]));
    for (const overlay of this.overlayRows.values()) {
      const held = byId.get(overlay.id);
      if (!held || overlay.updatedAt >= held.updatedAt) byId.set(overlay.id, overlay);
    }
    return [...byId.values()].sort(compareRows);
  }

  private withTagOverlays(tags: ConversationTag[]): ConversationTag[] {
    const byId = new Map(tags.filter((tag) => !this.overlayTagDeletes.has(tag.id)).map((tag) => [tag.id, tag]));
    for (const overlay of this.overlayTags.values()) {
      const held = byId.get(overlay.id);
      if (!held || overlay.updatedAt >= held.updatedAt) byId.set(overlay.id, overlay);
    }
    return [...byId.values()].sort(compareTags);
  }

  applyIndexDelta(delta: IndexDelta): void {
    const empty = !delta.upserts?.length && !delta.deletes?.length && !delta.tags?.length && !delta.tagDeletes?.length;
    if (empty) return;
    const seq = ++this.deltaSeq;
    for (const id of delta.deletes ?? []) {
      this.overlayDeletes.add(id);
      this.overlayRows.delete(id);
      this.overlaySeq.set(`c:${id}`, seq);
    }
    for (const row of delta.upserts ?? []) {
      this.overlayRows.set(row.id, row);
      this.overlayDeletes.delete(row.id);
      this.overlaySeq.set(`c:${row.id}`, seq);
    }
    for (const id of delta.tagDeletes ?? []) {
      this.overlayTagDeletes.add(id);
      this.overlayTags.delete(id);
      this.overlaySeq.set(`t:${id}`, seq);
    }
    for (const tag of delta.tags ?? []) {
      this.overlayTags.set(tag.id, tag);
      this.overlayTagDeletes.delete(tag.id);
      this.overlaySeq.set(`t:${tag.id}`, seq);
    }
    this.summaries = this.withOverlays(this.summaries);
    this.tagSummaries = this.withTagOverlays(this.tagSummaries);
    this.emit();
  }

  protected applyRow(row: ConversationRow): void {
    const held = this.summaries.find((r) => r.id === row.id);
    if (held && row.updatedAt < held.updatedAt) return;
    this.summaries = [...this.summaries.filter((r) => r.id !== row.id), row].sort(compareRows);
    this.emit();
  }

  protected async refreshRow(id: string): Promise<void> {
    if (!this.indexLoaded || this.indexInFlight) return this.refreshIndex();
    const row = await this.repository!.getConversationRow(id);
    if (row) this.applyRow(row);
    else await this.refreshIndex();
  }

  // --- Ordering of writes -------------------------------------------------------------------

  trackWrites(id: string, write: Promise<unknown>): void {
    const previous = this.writeTails.get(id) ?? Promise.resolve();
    const tail = Promise.all([previous, settled(write)]).then(() => undefined);
    this.writeTails.set(id, tail);
    void tail.then(() => {
      if (this.writeTails.get(id) === tail) this.writeTails.delete(id);
    });
  }

  writesSettled(id: string): Promise<void> {
    return this.writeTails.get(id) ?? Promise.resolve();
  }

  /** Resolves when the draft-row writes of `id` that are under way have ended (failed ones too). */
  async settleDraft(id: string): Promise<void> {
    await settled(this.draftWrites.get(id) ?? Promise.resolve());
  }

  private chainDraft(id: string, body: () => Promise<void>): Promise<void> {
    const previous = this.draftWrites.get(id) ?? Promise.resolve();
    const next = settled(previous).then(body);
    const link = settled(next);
    this.draftWrites.set(id, link);
    void link.then(() => {
      if (this.draftWrites.get(id) === link) this.draftWrites.delete(id);
    });
    return next;
  }

  // --- Drafts -------------------------------------------------------------------------------

  saveDraft(id: string, draft: { title: string; workspaceId?: string }): Promise<void> {
    return this.chainDraft(id, async () => {
      const repo = await this.repo();
      const row = await repo.getConversationRow(id);
      if (row && row.lastRunStatus !== 'idle') return;
      const title = titleFromMessage(draft.title);
      const workspaceId = draft.workspaceId ?? row?.workspaceId;
      if (row && row.title === title && row.workspaceId === workspaceId) return;
      const now = this.now();
      const next: ConversationRow = row
        ? { ...row, title, updatedAt: now }
        : {
            id,
            title,
            favorite: false,
            status: 'active',
            lastRunStatus: 'idle',
            localRuntime: false,
            schemaVersion: 1,
            tagIds: [],
            createdAt: now,
            updatedAt: now,
          };
      if (workspaceId !== undefined) next.workspaceId = workspaceId;
      await repo.putConversation(next);
      this.applyIndexDelta({ upserts: [next] });
    });
  }

  discardDraft(id: string): Promise<void> {
    return this.chainDraft(id, async () => {
      const repo = await this.repo();
      const row = await repo.getConversationRow(id);
      if (!row || row.lastRunStatus !== 'idle') return;
      await repo.deleteConversation(id);
      this.applyIndexDelta({ deletes: [id] });
    });
  }

  // --- Runs ---------------------------------------------------------------------------------

  async startRun(start: RunStart): Promise<void> {
    const repo = await this.repo();
    const id = start.sessionId;
    await settled(this.draftWrites.get(id) ?? Promise.resolve());
    await this.writesSettled(id);
    const row = await repo.getConversationRow(id);
    const wasDraft = row?.lastRunStatus === 'idle';
    const now = this.now();
    const next: ConversationRow = {
      id,
      title: row && !wasDraft && row.title ? row.title : titleFromMessage(start.title),
      favorite: row?.favorite ?? false,
      model: start.model,
      status: 'active',
      lastRunStatus: 'running',
      localRuntime: start.localRuntime ?? row?.localRuntime ?? false,
      schemaVersion: 1,
      tagIds: row?.tagIds ?? [],
      createdAt: row?.createdAt ?? now,
      updatedAt: now,
    };
    if (row?.pinnedAt !== undefined) next.pinnedAt = row.pinnedAt;
    const snapshot = start.agentSnapshot ?? row?.agentSnapshot;
    if (snapshot !== undefined) next.agentSnapshot = snapshot;
    const binding =
      start.modelBinding && !sameModelBinding(start.modelBinding, row?.modelBinding)
        ? { ...start.modelBinding, at: now }
        : row?.modelBinding;
    if (binding) next.modelBinding = binding as ModelBinding;
    const workspaceId = row?.workspaceId ?? start.workspaceId;
    if (workspaceId !== undefined) next.workspaceId = workspaceId;
    for (const field of ['origin', 'originId', 'originMeta'] as const)
      if (row?.[field] !== undefined) (next as unknown as Record<string, unknown>)[field] = row[field];
    await repo.putConversation(next);
    await repo.putMessage(storedMessageFrom(id, start.userMessage, start.sequenceStart, now));
    await repo.putMessage(storedMessageFrom(id, start.assistantMessage, start.sequenceStart + 1, now));
    await repo.putRun({
      id: start.runId,
      conversationId: id,
      assistantMessageId: start.assistantMessage.key ?? '',
      route: next.localRuntime ? 'local' : 'server',
      status: 'running',
      startedAt: now,
      updatedAt: now,
    });
    await this.refreshRow(id);
  }

  async markRunResumed(id: string): Promise<void> {
    const repo = await this.repo();
    await this.writesSettled(id);
    const row = await repo.getConversationRow(id);
    if (!row || row.lastRunStatus === 'running') return;
    await repo.putConversation({ ...row, lastRunStatus: 'running', updatedAt: this.now() });
    await this.refreshRow(id);
  }

  scheduleCheckpoint(input: CheckpointInput): void {
    const id = input.sessionId;
    this.checkpointInputs.set(id, input);
    const now = this.now();
    const since = this.checkpointPendingSince.get(id) ?? now;
    this.checkpointPendingSince.set(id, since);
    const timer = this.checkpointTimers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    this.checkpointTimers.delete(id);
    if (now - since >= CHECKPOINT_CEILING_MS) {
      this.checkpointPendingSince.delete(id);
      void this.flushCheckpoint(id).catch(() => undefined);
      return;
    }
    this.checkpointTimers.set(
      id,
      setTimeout(() => {
        this.checkpointTimers.delete(id);
        this.checkpointPendingSince.delete(id);
        void this.flushCheckpoint(id).catch(() => undefined);
      }, CHECKPOINT_DEBOUNCE_MS),
    );
  }

  async finishRun(input: CheckpointInput): Promise<void> {
    this.cancelCheckpoint(input.sessionId);
    this.checkpointInputs.set(input.sessionId, input);
    await this.flushCheckpoint(input.sessionId);
  }

  private cancelCheckpoint(id: string): void {
    const timer = this.checkpointTimers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    this.checkpointTimers.delete(id);
    this.checkpointPendingSince.delete(id);
  }

  private flushCheckpoint(id: string): Promise<void> {
    const previous = this.flushChains.get(id) ?? Promise.resolve();
    const write = settled(previous).then(() => this.writeCheckpoint(id));
    const link = settled(write);
    this.flushChains.set(id, link);
    void link.then(() => {
      if (this.flushChains.get(id) === link) this.flushChains.delete(id);
    });
    return write;
  }

  private async writeCheckpoint(id: string): Promise<void> {
    const input = this.checkpointInputs.get(id);
    this.checkpointInputs.delete(id);
    if (!input || !input.assistantMessage.key || !input.runId) return;
    const repo = await this.repo();
    const now = this.now();
    const chat = input.assistantMessage;
    const messageId = chat.key!;
    const message = storedMessageFrom(id, chat, input.sequence, now);
    const entries: ChatToolEntry[] = chat.process?.agentTools ?? [];
    const running = input.runStatus === 'running';
    const written = this.writtenTools.get(input.runId) ?? [];
    const toolEvents: StoredToolEvent[] = [];
    entries.forEach((entry, position) => {
      if (running && written[position] === entry) return;
      toolEvents.push(toolEventFrom(input.runId, id, messageId, entry, position, now));
    });
    const artifacts = artifactsFrom(input.runId, id, messageId, chat.process, now);
    const run = {
      id: input.runId,
      conversationId: id,
      assistantMessageId: messageId,
      status: input.runStatus,
      startedAt: input.startedAt,
      updatedAt: now,
      ...(input.route ? { route: input.route } : {}),
      ...(chat.usage !== undefined ? { usage: chat.usage } : {}),
      ...(chat.error !== undefined ? { error: chat.error } : {}),
      ...(input.completedAt !== undefined ? { completedAt: input.completedAt } : {}),
    };
    const rememberTools = () => {
      if (running) this.writtenTools.set(input.runId, [...entries]);
      else this.writtenTools.delete(input.runId);
    };
    if (repo.commitCheckpoint) {
      const conversation = {
        id,
        runStatus: input.runStatus,
        updatedAt: now,
        ...(chat.model ? { model: chat.model } : {}),
      };
      const row = await repo.commitCheckpoint({ message, run, toolEvents, artifacts, conversation });
      rememberTools();
      if (row) this.applyRow(row);
      else await this.refreshIndex();
      return;
    }
    await repo.putMessage(message);
    const row = await repo.getConversationRow(id);
    await repo.putRun({ ...run, route: input.route ?? (row?.localRuntime ? 'local' : 'server') });
    await repo.putToolEvents(toolEvents);
    await repo.putArtifacts(artifacts);
    rememberTools();
    if (row) {
      const keepFinished = FINISHED_RUN_STATUSES.has(row.lastRunStatus) && running;
      await repo.putConversation({
        ...row,
        ...(chat.model ? { model: chat.model } : {}),
        lastRunStatus: keepFinished ? row.lastRunStatus : input.runStatus,
        updatedAt: now,
      });
    }
    await this.refreshRow(id);
  }

  async putMessage(id: string, chat: ChatMessageInput, sequence: number): Promise<void> {
    const repo = await this.repo();
    await repo.putMessage(storedMessageFrom(id, chat, sequence, this.now()));
  }

  async putTranscript(id: string, messageId: string, messages: unknown[]): Promise<void> {
    const repo = await this.repo();
    await repo.putTranscript({ messageId, conversationId: id, messages, createdAt: this.now() });
  }

  async getTranscripts(id: string, messageIds: string[]): Promise<Map<string, unknown[]>> {
    if (messageIds.length === 0) return new Map();
    const repo = await this.repo();
    await this.writesSettled(id);
    const transcripts = await repo.getTranscripts(id, messageIds);
    return new Map(transcripts.map((t) => [t.messageId, t.messages]));
  }

  async pruneTranscripts(id: string, sequence: number): Promise<void> {
    await (await this.repo()).pruneTranscripts(id, sequence);
  }

  // --- Deleting -----------------------------------------------------------------------------

  async removeMessages(id: string, messageIds: string[], options: { followedByRun?: boolean } = {}): Promise<void> {
    const repo = await this.repo();
    await this.writesSettled(id);
    await repo.deleteMessages(id, messageIds);
    if (options.followedByRun) return;
    const row = await repo.getConversationRow(id);
    if (row) {
      const next = { ...row, updatedAt: this.now() };
      await repo.putConversation(next);
      this.applyIndexDelta({ upserts: [next] });
    } else {
      await this.refreshIndex();
    }
  }

  async delete(id: string): Promise<void> {
    const repo = await this.repo();
    this.cancelCheckpoint(id);
    this.checkpointInputs.delete(id);
    const row = await repo.getConversationRow(id).catch(() => null);
    await repo.deleteConversation(id);
    await this.refreshIndex();
    this.fireSessionEnd(id, 'delete', row?.workspaceId);
  }

  /** Wires the "SessionEnd" hooks fired after a delete or an archive. */
  setSessionEndHandler(handler: LocalConversationStoreOptions['sessionEnd']): void {
    this.sessionEnd = handler;
  }

  protected fireSessionEnd(id: string, reason: SessionEndReason, workspaceId: string | undefined): void {
    if (!this.sessionEnd) return;
    void Promise.resolve()
      .then(() => this.sessionEnd!(id, reason, workspaceId))
      .catch(() => undefined);
  }

  async clearAll(): Promise<void> {
    const repo = await this.repo();
    for (const id of [...this.checkpointTimers.keys()]) this.cancelCheckpoint(id);
    this.checkpointInputs.clear();
    await repo.clear();
    await this.refreshIndex();
  }

  // --- Remote mode --------------------------------------------------------------------------

  _setRepository(repository: ConversationRepository): void {
    this.repository = repository;
    this.chosenHere = false;
    this.initPromise = null;
    this.summaries = [];
    this.tagSummaries = [];
    this.overlayRows = new Map();
    this.overlayDeletes = new Set();
    this.overlayTags = new Map();
    this.overlayTagDeletes = new Set();
    this.overlaySeq = new Map();
    this.indexInFlight = null;
    this.indexDirty = false;
    this.indexLoading = true;
    for (const timer of this.checkpointTimers.values()) clearTimeout(timer);
    this.checkpointTimers = new Map();
    this.checkpointPendingSince = new Map();
    this.checkpointInputs = new Map();
    this.flushChains = new Map();
    this.writtenTools = new Map();
    this.emit();
  }

  _getRepository(): ConversationRepository | null {
    return this.repository;
  }
}
