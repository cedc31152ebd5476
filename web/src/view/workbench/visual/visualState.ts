/**
 * What the visual pane and the chat view share: the older version chosen per conversation, the
 * errors each shown document reported, the newest version the user has seen, and the sandbox probe
 * counter. Requests to open the pane go through the side pane's request store, which both the side
 * pane and the docked panel take from.
 */
import { create } from 'zustand';
import { requestVisualOpen } from '../sidePane/paneRequests';

export interface VisualError {
  kind: string;
  message: string;
  source?: string;
  line?: number;
}

interface VisualStateShape {
  /** Per conversation: the tool id of a chosen older version. */
  selected: Record<string, string>;
  /** Per document id. */
  errors: Record<string, VisualError[]>;
  /** Per conversation: the highest version number seen in the pane. */
  seen: Record<string, number>;
  probe: number;
}

export const VISUAL_ERRORS_MAX = 50;

export const visualState = create<VisualStateShape>(() => ({
  selected: {},
  errors: {},
  seen: {},
  probe: 0,
}));

/** Chooses a version of a conversation; null returns the pane to the newest. */
export function selectVisualVersion(sessionId: string, toolId: string | null): void {
  const selected = { ...visualState.getState().selected };
  if (toolId) selected[sessionId] = toolId;
  else delete selected[sessionId];
  visualState.setState({ selected });
}

/** A tool card's "Open visual": that call is shown and the pane asked to open. */
export function openVisualVersion(sessionId: string, toolId: string): void {
  selectVisualVersion(sessionId, toolId);
  requestVisualOpen(sessionId);
}

/** Adds an error of one document; answers false when it was already listed or the list is full. */
export function addVisualError(docId: string, error: VisualError): boolean {
  const list = visualState.getState().errors[docId] ?? [];
  if (list.length >= VISUAL_ERRORS_MAX) return false;
  if (list.some((e) => e.message === error.message && e.line === error.line)) return false;
  visualState.setState((s) => ({ errors: { ...s.errors, [docId]: [...list, error] } }));
  return true;
}

export function clearVisualErrors(docId: string): void {
  const errors = visualState.getState().errors;
  if (!(docId in errors)) return;
  const next = { ...errors };
  delete next[docId];
  visualState.setState({ errors: next });
}

export function markVisualSeen(sessionId: string, n: number): void {
  if ((visualState.getState().seen[sessionId] ?? 0) >= n) return;
  visualState.setState((s) => ({ seen: { ...s.seen, [sessionId]: n } }));
}

export function closeVisualProbe(): void {
  visualState.setState({ probe: 0 });
}
