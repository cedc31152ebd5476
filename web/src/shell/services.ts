/**
 * What the screens need of the lower layers (the chat store, the account, the model catalog, the
 * gateway store), behind one narrow interface each. The composition root builds the one record
 * (`ShellServices`) and hands it down with the view's services; a screen reads it with
 * `useShellServices()`.
 */
import type { ActivityConfig } from './account/rechargeBonus';
import type { AgentDefinition } from '../core/settings/builtinAgents';
import type { ComponentType } from 'react';
import type { ActionApprovalRequest, ApprovalScope } from '../agent/approvals/actionApprovals';
import type { ApprovalQueue } from '../agent/approvals/queue';
import type { QuestionQueue } from '../agent/approvals/questions';
import type { ShellApprovalRequest } from '../agent/approvals/shellGate';
import type { MessageContent } from '../core/conversations/types';
import type { DraftProcess } from '../agent/turn/records';
import type { ComposerDraftBook } from './composer/draftStore';
import type { PendingSnapshot } from '../agent/loop/interjections';
import type { Workspace } from '../core/workspace/workspaces';
import type { ModelRow } from '../model/catalog/types';
import type { PriceContext } from '../view/workbench/taskModels/modelPriceChip';
import type { ApprovalMode, SandboxOptions } from '../core/workspace/security';
import type { ChangeReverter } from '../view/changes/undo';
import type { BaselineReader } from '../view/changes/changeDiff';
import type { ImportService } from '../migration/importService';
import type { ShareFeedback } from './account/shareFeedback';
import type { ViewServices } from '../view/services/ServicesProvider';

// --- Chat store -------------------------------------------------------------------------

export type MessageStatus = 'pending' | 'streaming' | 'done' | 'error';

export interface SessionMessage {
  key: string;
  role: 'user' | 'assistant';
  content: MessageContent;
  status: MessageStatus;
  model?: string;
  timestamp?: number;
  process?: DraftProcess | unknown;
  error?: unknown;
  stopped?: boolean;
  interrupted?: boolean;
}

export interface SendInput {
  question: string;
  images?: string[];
  title?: string;
}

/** Opaque to the screens: built by the chat side from the picked model and agent. */
export type SendContext = Record<string, unknown> & { model: string; groupCode: string };

export interface ModelChoice {
  model: string;
  groupCode: string;
  effort?: string;
}

export interface ChatStoreState {
  bySession: Record<string, SessionMessage[] | undefined>;
  busy: Record<string, boolean | undefined>;
  stopping?: Record<string, boolean | undefined>;
  loadErrors?: Record<string, string | undefined>;
  /** Why the last compaction asked for did not run (a history too short, nothing new). */
  compactNotice?: { reason: string; tokens?: number; at: number };
  clearCompactNotice?(at: number): void;
  /** How many stored messages of a conversation are older than the loaded ones. */
  messageWindow?: Record<string, { olderCount: number } | undefined>;
  load(sessionId: string, options?: { tail?: number }): Promise<void>;
  /** Loads a page of the messages older than the loaded ones. */
  loadOlder?(sessionId: string): Promise<void>;
  /** Loads the detail fields a tool entry of that message was stored or sent without. */
  hydrateTool?(sessionId: string, messageKey: string, toolId: string): Promise<void>;
  send(sessionId: string, input: SendInput, context: SendContext): Promise<boolean>;
  stop(sessionId: string): void;
  regenerate(sessionId: string, context: SendContext): Promise<string>;
  /** Picks up the conversation's last turn where it stopped ("continue"), or asks it to wrap up or compact first. */
  continueRun(sessionId: string, context: SendContext, mode?: 'continue' | 'wrapUp' | 'compact'): Promise<boolean>;
  interject(sessionId: string, text: string): Promise<boolean> | boolean;
  enqueue(sessionId: string, text: string, context: SendContext): Promise<boolean> | boolean;
  clearLocal(sessionId: string): void;
  removePending?(sessionId: string, id: string): boolean;
  resumeQueue?(sessionId: string): boolean;
  /** Changes a note's or queued message's text (trimmed, never empty). */
  editPending?(sessionId: string, id: string, text: string): boolean;
  /** Marks an item as being edited: an edited note is not handed over, an edited queue head not sent. */
  setPendingEditing?(sessionId: string, id: string, on: boolean): boolean;
  /** Moves a note or queued message into the notes or the queue at `index`. */
  movePending?(sessionId: string, id: string, target: { kind: 'note' | 'queue'; index: number }): boolean;
  /** Hands the running turn a model picked while it runs; false when no turn takes it. */
  switchRunningModel?(sessionId: string, context: SendContext): boolean | Promise<boolean>;
  /** Removes a question and its answer. */
  removePair?(sessionId: string, messageKey: string): Promise<void>;
  /**
   * Removes a question and everything after it; `settled` resolves with how the files of the
   * removed turns were put back, once that is done.
   */
  rewindTo?(
    sessionId: string,
    userKey: string,
  ): Promise<{ question: string; images: string[]; removed: number; settled: Promise<unknown> }>;
}

export interface ChatStoreLike {
  getState(): ChatStoreState;
  subscribe(listener: () => void): () => void;
}

/** Notes and queued messages of a running conversation. */
export interface PendingSource {
  snapshotPending(sessionId: string): PendingSnapshot;
  subscribePending(listener: () => void): () => void;
  /**
   * Holds queued messages back (true) or lets them go (false); answers false when this inbox
   * cannot be paused (a controlled computer's).
   */
  setPaused?(sessionId: string, paused: boolean): boolean | void;
}

export interface ChatServices {
  store: ChatStoreLike;
  pending: PendingSource;
  /** Builds the send record for the picked model (and the session's agent). */
  buildSendContext(choice: ModelChoice, sessionId: string): Promise<SendContext> | SendContext;
  /** A fresh conversation id for "/chat/new". */
  newSessionId(): string;
  /** The composer's drafts and the new-conversation page's draft. */
  drafts: ComposerDraftBook;
  /** Whether the real runtime stands behind the store (the fallback answers false). */
  ready: boolean;
}

/**
 * The approval queues the prompts read: this page's own, or a controlled computer's while this
 * window controls one.
 */
export interface ApprovalSwitch {
  current(): ApprovalServices;
  subscribe(listener: () => void): () => void;
}

export interface ApprovalServices {
  shell: ApprovalQueue<ShellApprovalRequest, { remember?: boolean }>;
  actions: ApprovalQueue<ActionApprovalRequest, { scope?: ApprovalScope }>;
  questions: QuestionQueue;
  /** Kinds that can be remembered for the conversation and for good. */
  scopesOf(kind: string): { session: boolean; always: boolean };
}

// --- Account ----------------------------------------------------------------------------

export type AuthStatus = 'booting' | 'authenticated' | 'anonymous';

export interface AccountUser {
  email?: string;
  uid?: string | number;
  tokens?: number;
  /** The account's own invite code, which shared links carry. */
  inviteCode?: string;
  /** The account's current promotion (the top-up bonus). */
  activity?: ActivityConfig;
}

export interface AccountServices {
  status(): AuthStatus;
  user(): AccountUser | null;
  subscribe(listener: () => void): () => void;
  login(email: string, password: string, remember: boolean): Promise<unknown>;
  loginWithToken(token: string, onStep?: (step: string) => void): Promise<unknown>;
  logout(): Promise<void>;
  /** The service site that browser sign-in opens; empty when unknown. */
  browserLoginUrl?(): string;
  /**
   * Opens the service's sign-in page in the system browser and waits for its sign-in link;
   * false when there is no page to open.
   */
  signInWithBrowser?(): Promise<boolean>;
  /** The daily check-in: the credits granted; rejects with the service's error (code -29: already done). */
  checkin?(): Promise<number>;
  /** Credits a check-in grants this account. */
  checkinReward?(): number;
  /** Reads the account again (balance after a check-in). */
  refresh?(): Promise<void>;
  /** Opens the service's top-up page in the system browser; `activity`: a top-up bonus is live. */
  openTopUp?(activity: boolean): void;
  /** Whether a top-up page is known; without one the menu leaves the entry out. */
  canTopUp?(): boolean;
}

export interface ModelCatalogEntry {
  model: string;
  groupCode: string;
  groupName?: string;
  label?: string;
}

export interface ModelServices {
  list(): ModelCatalogEntry[];
  /**
   * The models a task route may name: every group the account may use, each with its own models
   * (the main picker offers only the current group's); without it, `list`.
   */
  taskList?(): ModelCatalogEntry[];
  current(): ModelChoice | null;
  select(choice: ModelChoice): void;
  subscribe(listener: () => void): () => void;
  /** The thinking levels a model takes ("off" first); empty when its effort cannot be set. */
  effortOptions?(choice: ModelChoice): string[];
  /** The stored thinking level of a model; empty for the model's own default. */
  effort?(choice: ModelChoice): string;
  setEffort?(choice: ModelChoice, effort: string): void;
  /** The price data of a listed model and the user's pricing, for its price chip; absent when unknown. */
  priceOf?(entry: ModelCatalogEntry): { row: ModelRow; context: PriceContext } | undefined;
}

export interface GatewayRecord {
  id: string;
  name: string;
  kind?: string;
  baseUrl?: string;
  enabled: boolean;
  hasKey?: boolean;
  priceMultiplier?: number;
  modelCount?: number;
}

export interface GatewayCreateInput {
  name?: string;
  baseUrl: string;
  key?: string;
  priceMultiplier?: number;
  /** The user agreed to send the key over plain http to a public host. */
  confirmInsecureHttp?: boolean;
}

export interface GatewayServices {
  list(): GatewayRecord[];
  subscribe(listener: () => void): () => void;
  load(): Promise<void>;
  setEnabled(id: string, enabled: boolean): Promise<void>;
  remove(id: string): Promise<void>;
  create(input: GatewayCreateInput): Promise<void>;
  update(id: string, patch: { name?: string; priceMultiplier?: number }): Promise<void>;
  setKey(id: string, key: string): Promise<void>;
  /** Lists the gateway's models and prices again. */
  refresh(id: string): Promise<void>;
}

export interface WorkspaceServices {
  /** Workspaces may carry their own `security`; `defaults` is what the others follow. */
  doc(): { workspaces: Workspace[]; currentId: string; defaults?: unknown };
  load(): Promise<void>;
  switchTo(id: string): Promise<void>;
  subscribe(listener: () => void): () => void;
  update(id: string, patch: { name?: string }): Promise<void>;
  /** Gives the workspace its own security settings: the effective ones with the change applied. */
  pinSecurity(id: string, partial: { approvalMode?: ApprovalMode; sandbox?: SandboxOptions }): Promise<void>;
  setPinned(id: string, pinned: boolean): Promise<void>;
  /** Moves a workspace up (negative) or down (positive) in the list. */
  move(id: string, delta: number): Promise<void>;
  /** Archiving may name the workspace that becomes current when the archived one was. */
  setArchived(id: string, archived: boolean, options?: { nextCurrentId?: string }): Promise<void>;
}

export interface ShellComponents {
  QrLogin: ComponentType<{ onDone?: () => void }>;
  QrApprovePage: ComponentType;
  SharedItemPage: ComponentType<{ id: string }>;
}

/** The agents a conversation can run as, and which one each conversation is bound to. */
export interface AgentServices {
  /** Every agent, built-in first; the same array until the agents change. */
  list(): readonly AgentDefinition[];
  /** The agent a conversation is bound to; nothing for the default. */
  forSession(sessionId: string): AgentDefinition | undefined;
  /** Binds a conversation to an agent; null returns it to the default. */
  bind(sessionId: string, agentId: string | null): Promise<void>;
  subscribe(listener: () => void): () => void;
}

/**
 * Puts a conversation's changed files back from their baselines (the turn engine's `Baselines`)
 * and reads a change's texts for its diff, on this computer or the controlled one.
 */
export type ChangeServices = ChangeReverter &
  BaselineReader & {
    /** Whether a workspace folder is gone from the disk (always false for another computer's). */
    folderMissing(root: string): Promise<boolean>;
  };

export interface ShellServices {
  chat: ChatServices;
  approvals: ApprovalSwitch;
  account: AccountServices;
  models: ModelServices;
  gateways: GatewayServices;
  workspaces: WorkspaceServices;
  components: ShellComponents;
  /** Whether prompts come from a remote controller (they then offer no "always"). */
  remoteControlled(): boolean;
  changes: ChangeServices;
  /** Finding and importing other tools' sessions; without a desktop host it finds no source. */
  imports: ImportService;
  /** The agents and the conversations' bindings. */
  agents: AgentServices;
  /** What happened to the user's shares since they last looked (the account menu's dot, notices). */
  shareFeedback: ShareFeedback;
}

/** The services the screens of this layer read: the view's, and the shell's own record. */
export interface ShellLayerServices extends ViewServices {
  shell: ShellServices;
}
