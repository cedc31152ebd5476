/**
 * The terminal as a side-pane body, registered while this device can run a shell, and the switch
 * the keyboard shortcuts use: the side pane takes it over while its host is mounted; otherwise the
 * docked panel opens and closes.
 */
import { useSyncExternalStore } from 'react';
import { capabilitiesStore } from '../../../core/host/nativeHost';
import { uiStore } from '../../../core/settings/uiStore';
import { useServices, type TerminalSurfaceSwitch } from '../../services/ServicesProvider';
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

/**
 * The page's terminal surface: the side pane host installs its own while mounted; otherwise the
 * docked panel opens and closes. The root builds one and hands it down.
 */
export class TerminalSurfaces implements TerminalSurfaceSwitch {
  private surface: TerminalSurface | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly docked: TerminalSurface) {}

  /** The side pane host installs its surface while mounted; the answer removes it again. */
  install(next: TerminalSurface): () => void {
    this.surface = next;
    this.changed();
    return () => {
      if (this.surface !== next) return;
      this.surface = null;
      this.changed();
    };
  }

  /** True while the side pane shows the terminal. */
  readonly inSidePane = (): boolean => this.surface !== null;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly toggle = (): void => {
    (this.surface ?? this.docked).toggle();
  };

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

/** The docked terminal panel below the conversation. */
export const dockedTerminalSurface: TerminalSurface = { toggle: () => uiStore.getState().toggleTerminalPanel() };

/** True while the side pane shows the terminal; the docked panel is then not drawn. */
export function useTerminalInSidePane(): boolean {
  const { terminalSurface } = useServices();
  return useSyncExternalStore(terminalSurface.subscribe, terminalSurface.inSidePane, terminalSurface.inSidePane);
}
