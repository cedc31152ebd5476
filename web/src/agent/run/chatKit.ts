/**
 * What every slice of the chat store shares: its dependencies, the state's setter and getter, the
 * side tables of running work (drafts' mirrors and observers, stop callbacks, the last send
 * settings, pending loads and rewinds, outcomes, active runs) and the small state helpers.
 */
import { LiveToolDetails } from './liveToolDetails';
import type { StoreApi } from 'zustand';
import { hasNativeHost } from '../../core/host/nativeHost';
import type { CheckpointInput } from '../../core/conversations/localConversationStore';
import type { AssistantDraft, TurnSettings } from '../turn';
import {
  type SessionMessage,
  type ChatState,
  type ChatStoreDeps,
  type DraftObserver,
  newMessageId,
  messageOf,
} from './chatState';
import { conversationRunManager } from './runManager';
import { runTurn as defaultRunTurn } from './turnEngine';

/**
 * The least time between two streaming updates of a draft in the state. Each update renders,
 * lays out and paints the growing answer again, so fewer updates leave the page more time
 * between them; at 100 ms the text still arrives ten times a second.
 */
export const STREAM_UPDATE_MS = 100;

export interface ActiveRun {
  sessionId: string;
  assistantKey: string;
  lastCheckpoint?: CheckpointInput;
  flushThrottle: () => void;
  exiting: boolean;
}

/** The dependencies with their defaults, and the side tables, built once per store. */
export function chatShared(deps: ChatStoreDeps) {
  const runManager = deps.runManager ?? conversationRunManager;
  const runTurn = deps.runTurn ?? defaultRunTurn;
  const now = deps.now ?? Date.now;
  const newId = deps.newId ?? newMessageId;
  const throttleMs = deps.throttleMs ?? STREAM_UPDATE_MS;
  const native = () => (deps.hasNativeHost ?? hasNativeHost)();
  const conversations = deps.conversations;
  const pending = deps.pending;

  const draftMirrors = new Map<string, (draft: AssistantDraft) => void>();
  const draftObservers = new Set<DraftObserver>();
  const afterStop = new Map<string, (() => void)[]>();
  const lastContext = new Map<string, TurnSettings>();
  const stopRequestedAt = new Map<string, number>();
  const rewinds = new Map<string, Promise<void>>();
  const loads = new Map<string, Promise<void>>();
  const olderLoads = new Map<string, Promise<boolean>>();
  const outcomes = new Map<string, { ok: boolean; error?: string }>();
  const activeRuns = new Map<string, ActiveRun>();
  const liveToolDetails = new LiveToolDetails();

  return {
    deps,
    runManager,
    runTurn,
    now,
    newId,
    throttleMs,
    native,
    conversations,
    pending,
    draftMirrors,
    draftObservers,
    afterStop,
    lastContext,
    stopRequestedAt,
    rewinds,
    loads,
    olderLoads,
    outcomes,
    activeRuns,
    liveToolDetails,
  };
}

export type ChatShared = ReturnType<typeof chatShared>;

export type ChatKit = ReturnType<typeof chatKit>;

/** The shared tables plus the state helpers of one store. */
export function chatKit(shared: ChatShared, set: StoreApi<ChatState>['setState'], get: () => ChatState) {
  const { deps, afterStop, rewinds } = shared;
  const patch = <K extends keyof ChatState>(
    key: K,
    sessionId: string,
    value: ChatState[K] extends Record<string, infer V> ? V | undefined : never,
  ) => {
    const current = { ...(get()[key] as Record<string, unknown>) };
    if (value === undefined) delete current[sessionId];
    else current[sessionId] = value;
    set({ [key]: current } as Partial<ChatState>);
  };
  const messagesOf = (sessionId: string) => get().bySession[sessionId] ?? [];
  const setMessages = (sessionId: string, messages: SessionMessage[]) =>
    set({ bySession: { ...get().bySession, [sessionId]: messages } });
  const setBusy = (sessionId: string, busy: boolean) => {
    patch('busy', sessionId, busy ? true : undefined);
    if (!busy) releaseAfterStop();
  };

  function releaseAfterStop(): void {
    const state = get();
    const stopping = { ...state.stopping };
    let changed = false;
    for (const id of Object.keys(stopping)) {
      if (!state.busy[id]) {
        delete stopping[id];
        changed = true;
      }
    }
    if (changed) set({ stopping });
    for (const [id, callbacks] of [...afterStop]) {
      if (state.busy[id]) continue;
      afterStop.delete(id);
      for (const callback of callbacks) {
        try {
          callback();
        } catch (error) {
          deps.recordError?.('Conversation', messageOf(error));
        }
      }
    }
  }

  async function waitRewind(sessionId: string): Promise<void> {
    await rewinds.get(sessionId)?.catch(() => undefined);
  }

  return { ...shared, set, get, patch, messagesOf, setMessages, setBusy, releaseAfterStop, waitRewind };
}
