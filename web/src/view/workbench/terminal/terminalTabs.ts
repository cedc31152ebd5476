/**
 * The terminal panel's tab state, shared by every panel instance: the active tab per conversation,
 * the tabs the user closed, the ones kept listed, the scope switch, and one pending request to open
 * the panel on a run (posted by tool cards and the git card, consumed by whichever panel host shows
 * the terminal: the docked panel, or the side pane's request bridge).
 */
import { create } from 'zustand';

export interface TerminalOpenRequest {
  sessionId?: string;
  runId?: string;
  at: number;
}

export interface TerminalTabState {
  /** Scope key (the sessionId, or "" without one) → the active runId. */
  active: Record<string, string>;
  hidden: ReadonlySet<string>;
  pinned: ReadonlySet<string>;
  scopeAll: boolean;
  pending: TerminalOpenRequest | null;
}

export const terminalTabs = create<TerminalTabState>(() => ({
  active: {},
  hidden: new Set(),
  pinned: new Set(),
  scopeAll: false,
  pending: null,
}));

export function terminalScopeKey(sessionId?: string | null): string {
  return sessionId ?? '';
}

export function setActiveTerminal(key: string, runId: string): void {
  if (terminalTabs.getState().active[key] === runId) return;
  terminalTabs.setState((s) => ({ active: { ...s.active, [key]: runId } }));
}

export function hideTerminalTab(runId: string): void {
  const { hidden, pinned } = terminalTabs.getState();
  if (hidden.has(runId) && !pinned.has(runId)) return;
  const nextPinned = new Set(pinned);
  nextPinned.delete(runId);
  terminalTabs.setState({ hidden: new Set(hidden).add(runId), pinned: nextPinned });
}

export function pinTerminalTab(runId: string): void {
  const { pinned } = terminalTabs.getState();
  if (pinned.has(runId)) return;
  terminalTabs.setState({ pinned: new Set(pinned).add(runId) });
}

export function setTerminalScopeAll(all: boolean): void {
  terminalTabs.setState({ scopeAll: all });
}

/** Asks the panel to open, on `runId` when given: un-hides and pins it and makes it the active tab. */
export function requestTerminalOpen(runId?: string, sessionId?: string, now: () => number = Date.now): void {
  const s = terminalTabs.getState();
  const next: Partial<TerminalTabState> = {
    pending: { ...(sessionId ? { sessionId } : {}), ...(runId ? { runId } : {}), at: now() },
  };
  if (runId) {
    const hidden = new Set(s.hidden);
    hidden.delete(runId);
    next.hidden = hidden;
    next.pinned = new Set(s.pinned).add(runId);
    next.active = { ...s.active, [terminalScopeKey(sessionId)]: runId };
  }
  terminalTabs.setState(next);
}

/**
 * Consumes the pending request when it is for this conversation or for none: the named run becomes
 * the conversation's active tab, and the request is answered (null when there was none for it).
 */
export function takeTerminalOpenRequest(sessionId?: string | null): TerminalOpenRequest | null {
  const pending = terminalTabs.getState().pending;
  if (!pending) return null;
  if (pending.sessionId && pending.sessionId !== (sessionId ?? undefined)) return null;
  if (pending.runId) setActiveTerminal(terminalScopeKey(sessionId), pending.runId);
  terminalTabs.setState({ pending: null });
  return pending;
}
