/** The history slice: loading a session's messages, older pages, tool details, and clearing. */
import type { ChatMessage } from '../../model';
import { fromLastBoundary, keepLastRounds, type HistoryEntry } from '../loop/history';
import type { ToolCallEntry, TurnEvent } from '../turn';
import {
  type SessionMessage,
  type ChatState,
  LOCAL_WINDOW,
  FIRST_PAGE,
  OLDER_PAGE,
  HISTORY_PAGE,
  messageOf,
  shouldSkipHistoryLoad,
  isAutoBackfilling,
  toSessionMessage,
  rebuildSearchProcess,
  recentContextOf,
} from './chatState';
import type { ChatKit } from './chatKit';
import type { RunContext } from './chatDrafts';
import { contentText } from './userContent';
import type { ChatActions } from './chatActions';
import { pageMark } from '../../core/page/pageMark';

export type HistoryActions = Pick<
  ChatState,
  'load' | 'loadOlder' | 'hydrateTool' | 'clearLoadError' | 'invalidateLoaded' | 'clearLocal' | 'clearAllSessions'
>;

/**
 * Resolves after the next frame has painted, or after half a second where no frame comes (a
 * hidden window paints none).
 */
function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 500);
    if (typeof requestAnimationFrame !== 'function') return;
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0),
    );
  });
}

/** `on()`: the actions of the computer the conversation's turns run on now. */
export function historySlice(kit: ChatKit, on: () => ChatActions): HistoryActions {
  const { set, get, conversations, loads, olderLoads, patch, messagesOf, setMessages, waitRewind } = kit;

  async function loadSession(sessionId: string, options: { tail?: number } = {}): Promise<void> {
    await waitRewind(sessionId);
    if (shouldSkipHistoryLoad(sessionId, get())) return;
    const opened = await loadTail(sessionId, options);
    pageMark('chat:first-page');
    // The rest of the window (what the summary, the changes and the agent's attachment list
    // read) follows once the first page has had a frame to paint in.
    if (opened) void fillWindow(sessionId);
  }

  async function fillWindow(sessionId: string): Promise<void> {
    await nextFrame();
    const missing = LOCAL_WINDOW - messagesOf(sessionId).length;
    if (missing <= 0 || !get().loaded[sessionId]) return;
    if (await olderOnce(sessionId, missing, true)) pageMark('chat:window');
  }

  /** Loads the newest stored messages (the first page, or `tail` to join the loaded ones); answers whether it opened the first page. */
  async function loadTail(sessionId: string, options: { tail?: number }): Promise<boolean> {
    patch('loading', sessionId, true);
    try {
      const tail = options.tail && options.tail > 0 ? options.tail : undefined;
      pageMark('chat:asked');
      let bundle = await conversations.load(sessionId, { tailMessages: tail ?? FIRST_PAGE });
      pageMark('chat:read');
      if (shouldSkipHistoryLoad(sessionId, get())) return false;
      if (tail && bundle) {
        const loaded = messagesOf(sessionId);
        const first = bundle.messages[0]?.sequence;
        const joins = first === undefined || first === 0 || loaded.some((m) => m.sequence === first - 1);
        if (!joins) bundle = await conversations.load(sessionId, { tailMessages: LOCAL_WINDOW });
      }
      const rows = bundle?.messages ?? [];
      let messages = rebuildSearchProcess(rows.map(toSessionMessage));
      let olderCount = bundle?.window?.olderCount ?? 0;
      const firstSequence = messages[0]?.sequence;
      if (firstSequence !== undefined) {
        const held = messagesOf(sessionId).filter((m) => m.sequence !== undefined && m.sequence < firstSequence);
        const lastHeld = held[held.length - 1];
        if (held.length && lastHeld!.sequence === firstSequence - 1) {
          messages = [...held, ...messages];
          olderCount = Math.max(0, olderCount - held.length);
        }
      }
      pageMark('chat:mapped');
      setMessages(sessionId, messages);
      patch('messageWindow', sessionId, {
        olderCount,
        ...(messages[0]?.sequence !== undefined ? { firstSequence: messages[0].sequence } : {}),
        prepends: 0,
      });
      patch('loaded', sessionId, true);
      patch('loadErrors', sessionId, undefined);
      if (bundle?.conversation.localRuntime) patch('localRuntime', sessionId, true);
      return !tail;
    } catch (error) {
      patch('loadErrors', sessionId, messageOf(error) || 'load failed');
      return false;
    } finally {
      patch('loading', sessionId, undefined);
    }
  }

  /**
   * Prepends up to `size` older messages; answers whether any were added. The rest of a first
   * window (`opening`) is not counted as prepended.
   */
  async function loadOlderPage(sessionId: string, size: number, opening: boolean): Promise<boolean> {
    const window = get().messageWindow[sessionId];
    if (!window || window.olderCount <= 0 || window.firstSequence === undefined) return false;
    try {
      const bundle = await conversations.load(sessionId, {
        tailMessages: size,
        beforeSequence: window.firstSequence,
      });
      const rows = (bundle?.messages ?? []).map(toSessionMessage);
      const current = messagesOf(sessionId);
      const last = rows[rows.length - 1];
      if (!rows.length || last?.sequence !== (current[0]?.sequence ?? 0) - 1) return false;
      const merged = rebuildSearchProcess([...rows, ...current]);
      setMessages(sessionId, merged);
      patch('messageWindow', sessionId, {
        olderCount: bundle?.window?.olderCount ?? Math.max(0, window.olderCount - rows.length),
        ...(rows[0]?.sequence !== undefined ? { firstSequence: rows[0].sequence } : {}),
        prepends: opening ? window.prepends : window.prepends + rows.length,
      });
      return true;
    } catch (error) {
      patch('loadErrors', sessionId, messageOf(error));
      return false;
    }
  }

  /** One older load per session at a time: a second asker shares the running one. */
  function olderOnce(sessionId: string, size: number, opening = false): Promise<boolean> {
    const running = olderLoads.get(sessionId);
    if (running) return running;
    const promise = loadOlderPage(sessionId, size, opening)
      .then((added) => {
        // Short histories fill up on their own, one page at a time.
        if (added && isAutoBackfilling(sessionId, get())) setTimeout(() => void get().loadOlder(sessionId), 250);
        return added;
      })
      .finally(() => olderLoads.delete(sessionId));
    olderLoads.set(sessionId, promise);
    return promise;
  }

  return {
    load(sessionId, options) {
      const running = loads.get(sessionId);
      if (running) return running;
      const promise = loadSession(sessionId, options).finally(() => loads.delete(sessionId));
      loads.set(sessionId, promise);
      return promise;
    },

    async loadOlder(sessionId) {
      await olderOnce(sessionId, OLDER_PAGE);
    },

    async hydrateTool(sessionId, messageKey, toolId) {
      const message = messagesOf(sessionId).find((m) => m.key === messageKey);
      if (!message) return;
      // A turn still running on the controlled computer: the detail is there.
      const live = on().liveToolDetail(sessionId, message, toolId);
      let detail: ToolCallEntry | null;
      if (live) {
        detail = await live;
      } else {
        if (message.sequence === undefined) return;
        detail = (await conversations
          .loadToolDetail(sessionId, message.sequence, toolId)
          .catch(() => null)) as ToolCallEntry | null;
      }
      if (!detail) return;
      const { omitted: _omitted, ...full } = detail;
      setMessages(
        sessionId,
        messagesOf(sessionId).map((m) =>
          m.key === messageKey && m.process?.agentTools
            ? {
                ...m,
                process: {
                  ...m.process,
                  agentTools: m.process.agentTools.map((e) => (e.id === toolId ? (full as ToolCallEntry) : e)),
                },
              }
            : m,
        ),
      );
    },

    clearLoadError(sessionId) {
      patch('loadErrors', sessionId, undefined);
    },

    invalidateLoaded(sessionId) {
      patch('loaded', sessionId, undefined);
      patch('loadErrors', sessionId, undefined);
      patch('messageWindow', sessionId, undefined);
    },

    clearLocal(sessionId) {
      const state = get();
      const drop = <T>(map: Record<string, T>) => {
        const copy = { ...map };
        delete copy[sessionId];
        return copy;
      };
      set({
        bySession: drop(state.bySession),
        busy: drop(state.busy),
        stopping: drop(state.stopping),
        loaded: drop(state.loaded),
        loading: drop(state.loading),
        loadErrors: drop(state.loadErrors),
        localRuntime: drop(state.localRuntime),
        messageWindow: drop(state.messageWindow),
      });
    },

    async clearAllSessions() {
      for (const id of Object.keys(get().busy)) get().stop(id);
      await conversations.clearAll();
      set({
        bySession: {},
        busy: {},
        stopping: {},
        loaded: {},
        loading: {},
        loadErrors: {},
        localRuntime: {},
        messageWindow: {},
      });
    },
  };
}

/** The history a turn is sent with: the session's finished messages from the last compaction on. */
export function historyLoader(kit: ChatKit) {
  const { get, native, conversations, messagesOf } = kit;

  return async function historyFor(
    sessionId: string,
    run: RunContext,
  ): Promise<{ entries: HistoryEntry[]; recent: { role: string; content: string }[]; firstSequence?: number }> {
    let before = messagesOf(sessionId).filter((m) => m.key !== run.user.key && m.key !== run.assistantKey);
    const rounds = run.context.historyRounds;
    const local = get().localRuntime[sessionId] || run.context.localRuntime || native();
    const hasBoundary = (list: SessionMessage[]) =>
      list.some((m) => m.process?.compactBoundary || m.process?.historyCompacted);
    if ((rounds === undefined || !Number.isFinite(rounds) || rounds < 0) && local) {
      let older = get().messageWindow[sessionId]?.olderCount ?? 0;
      let first = before[0]?.sequence;
      while (older > 0 && first !== undefined && first > 0 && !hasBoundary(before)) {
        const bundle = await conversations
          .load(sessionId, { tailMessages: HISTORY_PAGE, beforeSequence: first })
          .catch(() => null);
        const rows = (bundle?.messages ?? []).map(toSessionMessage);
        if (!rows.length) break;
        before = [...rows, ...before];
        older = bundle?.window?.olderCount ?? 0;
        first = rows[0]?.sequence;
      }
    }
    let kept = before.filter((m) => m.status === 'done');
    const boundaryAt = (() => {
      for (let i = kept.length - 1; i >= 0; i -= 1)
        if (kept[i]!.process?.compactBoundary || kept[i]!.process?.historyCompacted) return i;
      return -1;
    })();
    if (boundaryAt >= 0) kept = kept.slice(boundaryAt);
    kept = keepLastRounds(kept, rounds);
    const recent = recentContextOf(kept);
    const assistantKeys = kept.filter((m) => m.role === 'assistant').map((m) => m.key);
    const transcripts = await conversations
      .getTranscripts(sessionId, assistantKeys)
      .catch(() => new Map<string, unknown[]>());
    const entries: HistoryEntry[] = kept.map((m) => {
      const entry: HistoryEntry = {
        role: m.role,
        content: m.role === 'user' ? contentText(m.content) : contentText(m.content),
      };
      if (m.process?.agentTools) entry.tools = m.process.agentTools;
      if (m.process?.turnEvents) entry.events = m.process.turnEvents as TurnEvent[];
      if (m.process?.compactBoundary) entry.compactBoundary = true;
      if (m.process?.historyCompacted) entry.compactedSummary = m.process.historyCompacted.summary;
      const transcript = m.role === 'assistant' ? transcripts.get(m.key) : undefined;
      if (transcript?.length) entry.transcript = transcript as ChatMessage[];
      return entry;
    });
    const firstSequence = kept[0]?.sequence;
    return { entries: fromLastBoundary(entries), recent, ...(firstSequence !== undefined ? { firstSequence } : {}) };
  };
}
