/**
 * The side pane's body registry. The six pane kinds are fixed; a kind is offered (tab bar, chooser,
 * "Add tab" menu, shortcuts) only once the module that draws it has registered its body here.
 */
import type { ComponentType } from 'react';
import { createElement, lazy, Suspense, useSyncExternalStore } from 'react';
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

/**
 * A body whose code loads on its first mount (or on `preload`), so a pane nobody opens costs the
 * page nothing at start. It shows nothing while the code arrives; a failed load is tried again on
 * the next mount, and the error goes to the nearest error boundary.
 */
export function lazySidePaneBody(load: () => Promise<SidePaneBody>): SidePaneBody & { preload(): Promise<void> } {
  let pending: Promise<SidePaneBody> | null = null;
  // React keeps a failed lazy component failed; after a failure the next mount gets a fresh one.
  const makeLazy = () => lazy(async () => ({ default: await fetchBody() }));
  const fetchBody = (): Promise<SidePaneBody> =>
    (pending ??= load().catch((error: unknown) => {
      pending = null;
      Loaded = makeLazy();
      throw error;
    }));
  let Loaded = makeLazy();
  function LazySidePaneBody(props: SidePaneBodyProps) {
    return createElement(Suspense, { fallback: null }, createElement(Loaded, props));
  }
  return Object.assign(LazySidePaneBody, {
    preload: async () => {
      await fetchBody();
    },
  });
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
