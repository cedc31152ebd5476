/**
 * The turns of a controlled computer's conversations as the chat store drives them: started,
 * followed, stopped and fed notes over the relay link, their drafts coming back as they grow.
 */
export type RemoteTurnResult =
  { ok: true; persistedLater?: boolean } | { ok: false; message: string; code?: string; detached?: boolean };

/** The remote client as far as the chat store uses it. */
export interface RemoteTurnPort {
  /** The controlled computer's name, for notifications. */
  deviceName(): string;
  /** The controlled computer's device id, so its notifications point at its conversations. */
  deviceId(): string;
  supports(feature: string): boolean;
  /** Whether the executor is running a turn of this conversation. */
  isRunning(sessionId: string): boolean;
  startTurn(request: {
    cid: string;
    clientTurnId: string;
    question?: string;
    /** Continues the conversation's last answer ("continue", "retry", …) instead of asking. */
    resume?: string;
    compactSession?: boolean;
    visualLevel?: string;
    model: string;
    groupCode?: string;
    cap?: unknown;
    modelFunc?: unknown;
    callbacks: RemoteTurnCallbacks;
  }): void;
  watchTurn(cid: string, callbacks: RemoteTurnCallbacks): void;
  /** A note for the conversation's running turn; whether the executor took it. */
  sendNote(cid: string, noteId: string, text: string): Promise<boolean>;
  /** A model picked while the conversation's turn runs there; whether the executor took it. */
  sendModelSwitch(
    cid: string,
    binding: { model: string; groupCode?: string; cap?: unknown; modelFunc?: unknown },
  ): Promise<boolean>;
  /** Asks the executor to stop the conversation's turn. */
  cancelTurn(cid: string): void;
  /** Brings the conversation list up to date with the executor's. */
  refreshIndex(): void;
  /** The conversation no longer counts as running there (its turn ended here). */
  markIdle(cid: string): void;
  isWatching(cid: string): boolean;
  pendingOp(cid: string, operation: unknown): Promise<{ ok: boolean; snapshot: unknown } | undefined>;
  /** The full entry of a tool in the conversation's running turn there ("turns.toolDetail"). */
  toolDetail(cid: string, toolId: string): Promise<unknown>;
}

export interface RemoteTurnCallbacks {
  onUpdate(draft: unknown, rev: number): void;
  onDone(result: RemoteTurnResult): void;
}

/**
 * A controlled computer whose turn link is not there: every turn ends at once with `message`,
 * nothing is queued or stopped there, and no detail is read.
 */
export function unavailableTurns(message: string): RemoteTurnPort {
  const refused = { ok: false as const, message };
  return {
    deviceName: () => '',
    deviceId: () => '',
    supports: () => false,
    isRunning: () => false,
    startTurn: (request) => queueMicrotask(() => request.callbacks.onDone(refused)),
    watchTurn: (_cid, callbacks) => queueMicrotask(() => callbacks.onDone(refused)),
    sendNote: async () => false,
    sendModelSwitch: async () => false,
    cancelTurn: () => undefined,
    refreshIndex: () => undefined,
    markIdle: () => undefined,
    isWatching: () => false,
    pendingOp: async () => undefined,
    toolDetail: async () => {
      throw new Error(message);
    },
  };
}

/**
 * The changes a controlled computer's conversations made to its files: the baselines live there,
 * so undoing changes, rewinding and diffing go to its "workbench.*" host methods.
 */
export interface RemoteWorkbench {
  /** "workbench.revert" {sessionId, paths} → a result per file. */
  revert(sessionId: string, paths: string[]): Promise<unknown>;
  /** "workbench.rewind" {sessionId, messageIds} → the rewind result. */
  rewind(sessionId: string, messageIds: string[]): Promise<unknown>;
  /** "workbench.diff" {sessionId, paths} → per path its original and current texts. */
  diff(sessionId: string, paths: string[]): Promise<unknown>;
}

/** A controlled computer whose workbench methods are not there: each change fails with `message`. */
export function unavailableWorkbench(message: string): RemoteWorkbench {
  const refuse = async () => {
    throw new Error(message);
  };
  return { revert: refuse, rewind: refuse, diff: refuse };
}
