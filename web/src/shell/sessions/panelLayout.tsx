/** How much room the session panel has: one tree, or a workspace column beside the list. */
import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { useUiStore } from '../../view/hooks/useUiStore';

export interface PanelLayout {
  mode: 'single' | 'double';
  /** Two columns fit in the space the panel has. */
  canDouble: boolean;
  /** The panel offers the switch between the two layouts. */
  switchable: boolean;
  /** Why two columns do not fit, when the layout knows. */
  doubleHint?: string;
  workspaceWidth?: number;
  workspaceMaxWidth?: number;
}

export const DEFAULT_PANEL_LAYOUT: PanelLayout = { mode: 'single', canDouble: false, switchable: false };
export const WORKSPACE_COLUMN_MIN = 112;
export const WORKSPACE_COLUMN_MAX = 260;

export const PanelLayoutContext = createContext<PanelLayout>(DEFAULT_PANEL_LAYOUT);

export function usePanelLayout(): PanelLayout {
  return useContext(PanelLayoutContext);
}

// The session list beside the column needs this much to stay readable.
export const SESSION_COLUMN_MIN = 220;
const HANDLE = 4;

/** The layout a sidebar of `width` pixels gives the panel under the user's choice. */
export function panelLayoutFor(width: number, choice: 'single' | 'double'): PanelLayout {
  const room = width - SESSION_COLUMN_MIN - HANDLE;
  const canDouble = room >= WORKSPACE_COLUMN_MIN;
  return {
    mode: canDouble && choice === 'double' ? 'double' : 'single',
    canDouble,
    switchable: true,
    workspaceMaxWidth: canDouble ? Math.min(WORKSPACE_COLUMN_MAX, room) : WORKSPACE_COLUMN_MIN,
  };
}

/** Gives the panel inside it the layout that fits a sidebar of `width` pixels. */
export function SessionPanelLayout({ width, children }: { width: number; children: ReactNode }) {
  const choice = useUiStore((s) => s.panelLayout);
  const layout = useMemo(() => panelLayoutFor(width, choice), [width, choice]);
  return <PanelLayoutContext.Provider value={layout}>{children}</PanelLayoutContext.Provider>;
}
