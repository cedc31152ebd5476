/**
 * The side pane's body registry. The six pane kinds are fixed; a kind is offered (tab bar, chooser,
 * "Add tab" menu, shortcuts) only once the module that draws it has registered its body here.
 */
import type { ComponentType } from 'react';
import { useSyncExternalStore } from 'react';
import type { Workspace } from '../../../core/workspace/workspaces';

export type SidePaneTab = 'files' | 'changes' | 'terminal' | 'workspace' | 'visual' | 'board';

/** The kinds in their fixed display order. */
export const SIDE_PANE_TABS: readonly SidePaneTab[] = ['files', 'changes', 'terminal', 'workspace', 'visual', 'board'];

export function isSidePaneTab(value: unknown): value is SidePaneTab {
  return typeof value === 'string' && (SIDE_PANE_TABS as readonly string[]).includes(value);
}

export interface SidePaneBodyProps {
  /** The conversation the chat page shows; null on a new chat. */
  sessionId: string | null;
  /** The conversation's workspace, when it has one. */
  workspace: Workspace | null;
  /** True when the pane is a sheet inside the two-column session panel or on a narrow form. */
  column: boolean;
  /** True while this body's tab is the pane's active tab. */
  active: boolean;
}

export type SidePaneBody = ComponentType<SidePaneBodyProps>;

const bodies = new Map<SidePaneTab, SidePaneBody>();
const listeners = new Set<() => void>();
let snapshot: readonly SidePaneTab[] = [];

function publish(): void {
  snapshot = SIDE_PANE_TABS.filter((kind) => bodies.has(kind));
  for (const listener of [...listeners]) listener();
}

/** Registers the body of one kind; the returned function removes it again (when it is still that body). */
export function registerSidePaneBody(kind: SidePaneTab, body: SidePaneBody): () => void {
  bodies.set(kind, body);
  publish();
  return () => {
    if (bodies.get(kind) !== body) return;
    bodies.delete(kind);
    publish();
  };
}

export function sidePaneBody(kind: SidePaneTab): SidePaneBody | undefined {
  return bodies.get(kind);
}

/** The registered kinds in display order (a stable array until the registry changes). */
export function registeredSidePaneKinds(): readonly SidePaneTab[] {
  return snapshot;
}

export function subscribeSidePaneBodies(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useRegisteredSidePaneKinds(): readonly SidePaneTab[] {
  return useSyncExternalStore(subscribeSidePaneBodies, registeredSidePaneKinds, registeredSidePaneKinds);
}
