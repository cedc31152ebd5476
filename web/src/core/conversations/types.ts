/** Records of the local conversation history and the repository every storage implements. */

export interface ModelBinding {
  model: string;
  groupCode: string;
  effort?: string;
  at: number;
}

export type ConversationStatus = 'active' | 'archived';

export interface ConversationRow {
  id: string;
  title: string;
  favorite: boolean;
  pinnedAt?: number;
  agentSnapshot?: unknown;
  model?: string;
  modelBinding?: ModelBinding;
  status: ConversationStatus;
  lastRunStatus: string;
  localRuntime: boolean;
  schemaVersion: number;
  workspaceId?: string;
  tagIds: string[];
  origin?: string;
  originId?: string;
  originMeta?: unknown;
  createdAt: number;
  updatedAt: number;
  lastSentAt?: number;
}

export interface TextPart {
  type: 'text';
  text: string;
}

export type MessageContent = string | Array<Record<string, unknown>>;

export interface StoredMessage {
  id: string;
  conversationId: string;
  role: 'user' | 'assistant';
  content: MessageContent;
  status: string;
  model?: string;
  process?: unknown;
  usage?: unknown;
  error?: unknown;
  sequence: number;
  stopped: boolean;
  interrupted: boolean;
  createdAt: number;
  updatedAt: number;
}

export interface StoredRun {
  id: string;
  conversationId: string;
  assistantMessageId: string;
  route?: 'local' | 'server';
  status: string;
  usage?: unknown;
  error?: unknown;
  startedAt: number;
  updatedAt: number;
  completedAt?: number;
}

export interface StoredToolEvent {
  id: string;
  runId: string;
  conversationId: string;
  messageId: string;
  step: number;
  name: string;
  args: Record<string, unknown>;
  status: string;
  error?: string;
  durationMs?: number;
  sources?: unknown;
  meta?: unknown;
  sequence: number;
  createdAt: number;
  updatedAt: number;
}

export interface StoredArtifact {
  id: string;
  conversationId: string;
  runId: string;
  messageId: string;
  path: string;
  filename: string;
  bytes: number;
  kind: string;
  createdAt: number;
}

export interface ConversationTag {
  id: string;
  name: string;
  slug: string;
  color?: string;
  sortIndex: number;
  createdAt: number;
  updatedAt: number;
}

export interface TagLink {
  conversationId: string;
  tagId: string;
}

export interface StoredTranscript {
  messageId: string;
  conversationId: string;
  messages: unknown[];
  createdAt: number;
}

export interface MessageWindow {
  olderCount: number;
  firstSequence?: number;
}

export interface ConversationBundle {
  conversation: ConversationRow;
  messages: StoredMessage[];
  runs: StoredRun[];
  toolEvents: StoredToolEvent[];
  artifacts: StoredArtifact[];
  window?: MessageWindow;
}

export interface PageCursor {
  updatedAt: number;
  id: string;
}

export interface ConversationPage {
  items: ConversationRow[];
  nextCursor?: PageCursor;
}

export interface MessageSnippet {
  conversationId: string;
  role: 'user' | 'assistant';
  text: string;
}

export interface CheckpointCommit {
  message: StoredMessage;
  run: StoredRun;
  toolEvents: StoredToolEvent[];
  artifacts: StoredArtifact[];
  conversation: { id: string; model?: string; runStatus: string; updatedAt: number };
}

export interface WindowOptions {
  tailMessages?: number;
  beforeSequence?: number;
}

export type ListProgress = (rows: ConversationRow[], done: boolean) => void;

export interface ConversationRepository {
  init(): Promise<void>;
  listConversations(onProgress?: ListProgress): Promise<ConversationRow[]>;
  listConversationsPage(options: { cursor?: PageCursor; limit: number }): Promise<ConversationPage>;
  getConversationRow(id: string): Promise<ConversationRow | null>;
  /** Rows with neither a workspace nor an origin, newest first: the ones start-up gives a workspace. */
  listUnownedConversations(): Promise<ConversationRow[]>;
  /** The ids of imported rows (those with an origin). */
  listImportedConversationIds(): Promise<string[]>;
  searchConversations(query: string): Promise<ConversationRow[]>;
  searchMessageSnippets(query: string, conversationIds: string[]): Promise<MessageSnippet[]>;
  getConversation(id: string, options?: WindowOptions): Promise<ConversationBundle | null>;
  putConversation(row: ConversationRow): Promise<void>;
  putMessage(message: StoredMessage): Promise<void>;
  putTranscript(transcript: StoredTranscript): Promise<void>;
  getTranscripts(conversationId: string, messageIds: string[]): Promise<StoredTranscript[]>;
  pruneTranscripts(conversationId: string, sequence: number): Promise<void>;
  putRun(run: StoredRun): Promise<void>;
  putToolEvents(events: StoredToolEvent[]): Promise<void>;
  putArtifacts(artifacts: StoredArtifact[]): Promise<void>;
  commitCheckpoint?(commit: CheckpointCommit): Promise<ConversationRow | null>;
  /**
   * Writes a whole bundle or nothing: a half-written import would hold the unique origin key
   * and block a clean re-import.
   */
  importBundle(bundle: ConversationBundle): Promise<void>;
  markRunningInterrupted(now?: number): Promise<string[]>;
  deleteConversation(id: string): Promise<void>;
  deleteMessages(conversationId: string, messageIds: string[]): Promise<void>;
  listTags(): Promise<ConversationTag[]>;
  putTag(tag: ConversationTag): Promise<void>;
  deleteTag(id: string): Promise<void>;
  addTagLinks(links: TagLink[]): Promise<void>;
  removeTagLinks(links: TagLink[]): Promise<void>;
  clear(): Promise<void>;
  getToolDetail?(a: unknown, b: unknown, c: unknown): Promise<unknown>;
}

export const FINISHED_RUN_STATUSES: ReadonlySet<string> = new Set(['done', 'failed', 'stopped', 'interrupted']);
