/** How much room the session panel has: one tree, or a workspace column beside the list. */
import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { useUiStore } from '../../view/hooks/useUiStore';
import { useFormFactor } from '../../view/hooks/useFormFactor';
import { filesStore } from '../../view/files/filesStore';
import {
  fitsContextColumn,
  mainColumnMinWidth,
  twoColumnHint,
  type TwoColumnHint,
} from '../../view/workbench/terminal/paneWidth';
import { LAYOUT_KEY, readWorkbenchLayoutPrefs } from '../../view/workbench/sidePane/sidePaneState';
import { useT } from '../ui/useT';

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

/** What the shell knows when it lays out the session panel beside the page. */
export interface ShellPanelInput {
  /** The desktop form factor. */
  desktop: boolean;
  /** The session list sits in a docked panel (not collapsed, not sliding over the page). */
  contextPanel: boolean;
  /** The files layout is "chat" (not the tree | viewer | chat "edit" layout). */
  chatLayout: boolean;
  viewportWidth: number;
  /** The width of the panel that holds the session list. */
  panelWidth: number;
  /** The narrowest the page beside the panel may get, with what it shows now. */
  mainMinWidth: number;
  choice: 'single' | 'double';
  /** The workspace column width the user chose. */
  workspaceColumnWidth: number;
  workspacePanelVisible: boolean;
  viewerVisible: boolean;
}

export type DoubleHint = TwoColumnHint;

const RAIL = 56;
const SEPARATOR = 4;
// What the session list keeps beside the workspace column when the page leaves room.
const SESSION_LIST_ROOM = 240;

/**
 * Two columns when the desktop shows a docked panel beside the chat layout, the page keeps its
 * minimum width beside it, the panel holds both columns and the user chose them. The workspace
 * column gets what is left once the page has its minimum, within 112..260.
 */
export function shellPanelLayout(input: ShellPanelInput): PanelLayout & { hint?: DoubleHint } {
  const inner = panelLayoutFor(input.panelWidth, input.choice);
  const fits = fitsContextColumn({
    viewportWidth: input.viewportWidth,
    panelWidth: input.panelWidth,
    mainMinWidth: input.mainMinWidth,
  });
  const canDouble = input.desktop && input.contextPanel && input.chatLayout && fits && inner.canDouble;
  const spare = input.viewportWidth - RAIL - SEPARATOR - input.mainMinWidth - SEPARATOR - SESSION_LIST_ROOM;
  const workspaceMaxWidth = Math.max(
    WORKSPACE_COLUMN_MIN,
    Math.min(WORKSPACE_COLUMN_MAX, spare, inner.workspaceMaxWidth ?? WORKSPACE_COLUMN_MAX),
  );
  const layout: PanelLayout & { hint?: DoubleHint } = {
    mode: canDouble && input.choice === 'double' ? 'double' : 'single',
    canDouble,
    switchable: input.desktop && input.contextPanel,
    workspaceMaxWidth,
    workspaceWidth: Math.min(input.workspaceColumnWidth, workspaceMaxWidth),
  };
  if (!canDouble)
    layout.hint = twoColumnHint({
      desktopBreakpoint: input.desktop,
      viewportWidth: input.viewportWidth,
      panelWidth: input.panelWidth,
      workspacePanelVisible: input.workspacePanelVisible,
      viewerVisible: input.viewerVisible,
    });
  return layout;
}

function hintText(t: ReturnType<typeof useT>['t'], hint: DoubleHint): string {
  if (hint.key === 'tooNarrow') return t('shell:panelLayout.hintTooNarrow');
  const occupants = hint.occupants.map((o) => t(`shell:panelLayout.occupant.${o}`)).join(', ');
  return t('shell:panelLayout.hintCollapse', { occupants });
}

/**
 * Gives the session panel and the page inside it the layout of the shell: the session panel draws
 * one or two columns from it, and the side pane turns into a sheet while two columns show.
 */
export function SessionPanelLayout({
  viewportWidth,
  panelWidth,
  contextPanel,
  children,
}: {
  viewportWidth: number;
  panelWidth: number;
  contextPanel: boolean;
  children: ReactNode;
}) {
  const { t } = useT();
  const formFactor = useFormFactor();
  const choice = useUiStore((s) => s.panelLayout);
  const workspaceColumnWidth = useUiStore((s) => s.workspaceColumnWidth);
  const workspacePanelOpen = useUiStore((s) => s.workspacePanelOpen);
  const dockedFlag = useUiStore(
    (s) => s.workspacePanelOpen || s.terminalPanelOpen || s.visualPanelOpen || s.boardPanelOpen,
  );
  const sidePaneOpen = useUiStore((s) => readWorkbenchLayoutPrefs(s.layoutState[LAYOUT_KEY]).sidePaneOpen);
  const layoutMode = useStore(filesStore, (s) => s.layoutMode);
  const viewerVisible = useStore(filesStore, (s) => s.viewerOpen && s.open.length > 0);
  const mainMinWidth = mainColumnMinWidth({
    layoutMode,
    viewerOpen: viewerVisible,
    dockedPanelOpen: dockedFlag || sidePaneOpen,
  });
  const layout = useMemo(() => {
    const { hint, ...rest } = shellPanelLayout({
      desktop: formFactor === 'desktop',
      contextPanel,
      chatLayout: layoutMode === 'chat',
      viewportWidth,
      panelWidth,
      mainMinWidth,
      choice,
      workspaceColumnWidth,
      workspacePanelVisible: workspacePanelOpen,
      viewerVisible,
    });
    return hint ? { ...rest, doubleHint: hintText(t, hint) } : rest;
  }, [
    formFactor,
    contextPanel,
    layoutMode,
    viewportWidth,
    panelWidth,
    mainMinWidth,
    choice,
    workspaceColumnWidth,
    workspacePanelOpen,
    viewerVisible,
    t,
  ]);
  return <PanelLayoutContext.Provider value={layout}>{children}</PanelLayoutContext.Provider>;
}
