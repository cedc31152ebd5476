/**
 * The terminal as a side-pane body, registered while this device can run a shell, and the switch
 * the keyboard shortcuts use: the side pane takes it over while its host is mounted; otherwise the
 * docked panel opens and closes.
 */
import { useSyncExternalStore } from 'react';
import { capabilitiesStore } from '../../../core/host/nativeHost';
import { uiStore } from '../../../core/settings/uiStore';
import { registerSidePaneBody, type SidePaneBodyProps } from '../sidePane/paneBodies';
import { TerminalControls, TerminalPanelBody } from './TerminalPanel';

export function TerminalPaneBody({ sessionId, workspace }: SidePaneBodyProps) {
  const cwd = workspace?.roots[0]?.path;
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="codex-pane-terminal">
      <TerminalPanelBody
        sessionId={sessionId ?? undefined}
        controls={<TerminalControls sessionId={sessionId ?? undefined} cwd={cwd} />}
      />
    </div>
  );
}

/** Keeps the "terminal" body registered exactly while a shell is available; answers the undo. */
export function registerTerminalPane(): () => void {
  let unregister: (() => void) | null = null;
  const sync = () => {
    const available = capabilitiesStore.getState().capabilities.canRunShell;
    if (available && !unregister) unregister = registerSidePaneBody('terminal', TerminalPaneBody);
    if (!available && unregister) {
      unregister();
      unregister = null;
    }
  };
  sync();
  const unsubscribe = capabilitiesStore.subscribe(sync);
  return () => {
    unsubscribe();
    unregister?.();
    unregister = null;
  };
}

/** Where Ctrl+` and Mod+J send the terminal: the side pane's tab while its host installs one. */
export interface TerminalSurface {
  toggle(): void;
}

const dockedSurface: TerminalSurface = { toggle: () => uiStore.getState().toggleTerminalPanel() };
let surface: TerminalSurface | null = null;
const surfaceListeners = new Set<() => void>();

function surfaceChanged(): void {
  for (const listener of [...surfaceListeners]) listener();
}

/** The side pane host installs its surface while mounted; the answer removes it again. */
export function setTerminalSurface(next: TerminalSurface): () => void {
  surface = next;
  surfaceChanged();
  return () => {
    if (surface !== next) return;
    surface = null;
    surfaceChanged();
  };
}

function subscribeSurface(listener: () => void): () => void {
  surfaceListeners.add(listener);
  return () => surfaceListeners.delete(listener);
}

const sidePaneSurface = () => surface !== null;

/** True while the side pane shows the terminal; the docked panel is then not drawn. */
export function useTerminalInSidePane(): boolean {
  return useSyncExternalStore(subscribeSurface, sidePaneSurface, sidePaneSurface);
}

export function toggleTerminal(): void {
  (surface ?? dockedSurface).toggle();
}
