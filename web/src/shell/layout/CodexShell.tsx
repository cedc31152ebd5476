/** The desktop shell of the codex layout: title bar, resizable sidebar and the page. */
import { useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { useNavigate, useRouterState } from '@tanstack/react-router';
import { useStore } from 'zustand';
import { useFormFactor } from '../../view/hooks/useFormFactor';
import { useUiStore } from '../../view/hooks/useUiStore';
import { sidebarSection } from '../nav/navItems';
import { ShellLayout } from './shellContext';
import { TitleBar } from './TitleBar';
import { HistoryButtons } from './HistoryButtons';
import { RemoteBanner } from '../remote/RemoteBanner';
import { WorkbenchSidebar } from './WorkbenchSidebar';
import { workbenchGeometry } from './workbenchGeometry';
import { useT } from '../ui/useT';
import { filesStore } from '../../view/files/filesStore';
import { LAYOUT_KEY, readWorkbenchLayoutPrefs, sidePaneWidthFor } from '../../view/workbench/sidePane/sidePaneState';
import { QuickOpenDialog } from './QuickOpenDialog';
import { chooseLayoutVariant } from './layoutVariants';
import {
  dockedPanelStoredWidth,
  fileViewerPaneWidth,
  openDockedPanel,
  otherDockedPanelCost,
} from '../../view/workbench/files/viewerPaneWidth';
import { SessionPanelLayout } from '../sessions/panelLayout';
import { useAndroidBack } from '../../view/ui/androidBackStack';
import {
  isChatRoute,
  useCurrentRoots,
  useHistoryButtons,
  useShellShortcuts,
  useSidebarWidth,
  useViewportWidth,
} from './shellHooks';

export { isChatRoute };

/**
 * The width of the file viewer docked beside the chat in the workbench layout (0 while it is not
 * shown there), for a chat row of `row` pixels.
 */
export function useDockedViewerWidth(chatRow: boolean, row: number): number {
  const formFactor = useFormFactor();
  const visualTheme = useUiStore((s) => s.visualTheme);
  const docked = chatRow && chooseLayoutVariant(visualTheme, formFactor).variant.id === 'workbench';
  const visible = useStore(filesStore, (s) => s.viewerOpen && s.open.length > 0);
  const stored = useUiStore((s) => s.fileViewerWidth);
  const panel = useUiStore(openDockedPanel);
  const panelWidth = useUiStore((s) => dockedPanelStoredWidth(s, openDockedPanel(s)));
  if (!docked || !visible) return 0;
  const otherCost = otherDockedPanelCost({ desktop: true, rowWidth: row, panel, stored: panelWidth });
  return fileViewerPaneWidth({ stored, rowWidth: row, otherCost }).width;
}

export function CodexShell({ children }: { children: ReactNode }) {
  const { t } = useT();
  const navigate = useNavigate();
  const formFactor = useFormFactor();
  const viewport = useViewportWidth();
  const collapsed = useUiStore((s) => s.panelCollapsed);
  const path = useRouterState({ select: (s) => s.location.pathname });
  const history = useHistoryButtons();
  const { width, dragging, startResize } = useSidebarWidth(viewport);
  const layoutRecord = useUiStore((s) => s.layoutState[LAYOUT_KEY]);
  const layoutMode = useStore(filesStore, (s) => s.layoutMode);
  const roots = useCurrentRoots();
  const sidePane = readWorkbenchLayoutPrefs(layoutRecord);
  const sidebarCost = collapsed ? 0 : width + 1;
  // The docked side pane takes room only on a chat route, on the desktop, in the chat layout.
  const sidePaneWidth =
    isChatRoute(path) && formFactor === 'desktop' && layoutMode === 'chat' && sidePane.sidePaneOpen
      ? sidePaneWidthFor(sidePane.sidePaneWidth, viewport, viewport - sidebarCost)
      : 0;
  const viewerWidth = useDockedViewerWidth(
    isChatRoute(path) && formFactor === 'desktop' && layoutMode === 'chat',
    viewport - sidebarCost,
  );
  const geometryOverlay = workbenchGeometry({ viewport, sidebarWidth: width, sidePaneWidth, viewerWidth }).overlay;
  const overlay = formFactor !== 'desktop' || geometryOverlay;
  const [overlayOpen, setOverlayOpen] = useState(false);
  useEffect(() => setOverlayOpen(false), [overlay]);
  const open = overlay ? overlayOpen : !collapsed;
  useAndroidBack(overlay && overlayOpen, () => setOverlayOpen(false));

  const toggleSidebar = useCallback(() => {
    if (overlay) setOverlayOpen((v) => !v);
    else useUiStore.getState().togglePanel();
  }, [overlay]);

  useShellShortcuts({ toggleSidebar, history, navigate, path, sidePane: true });

  // The page fades in on a change of section; "/chat" to a conversation is the same section.
  const section = sidebarSection(path);
  const layout = useMemo(() => ({ sidebarHidden: !open, toggleSidebar }), [open, toggleSidebar]);

  return (
    <ShellLayout.Provider value={layout}>
      <SessionPanelLayout viewportWidth={viewport} panelWidth={width} contextPanel={open && !overlay}>
        <div
          className="qv-codex-shell flex h-full min-h-0 flex-col"
          data-sidebar={open ? 'open' : 'closed'}
          data-sidebar-overlay={overlay ? 'true' : undefined}
          style={{ ['--codex-sidebar-current-w' as string]: `${open ? width : 0}px` }}
          data-testid="codex-shell"
        >
          <TitleBar>
            <button
              type="button"
              className="qv-icon-btn"
              aria-label={t(open ? 'shell:shell.collapseSidebar' : 'shell:shell.expandSidebar')}
              title={t(open ? 'shell:shell.collapseSidebar' : 'shell:shell.expandSidebar')}
              onClick={toggleSidebar}
            >
              ☰
            </button>
            <HistoryButtons testIdPrefix="codex" />
            <span className="ml-2 truncate text-xs text-[var(--qv-muted)]">Quorvik</span>
          </TitleBar>
          <RemoteBanner />
          <div className="relative flex min-h-0 flex-1">
            {open && (
              <aside
                aria-label={t('shell:shell.mainNavigation')}
                className={`qv-sidebar flex min-h-0 shrink-0 flex-col border-r border-[var(--qv-border)] bg-[var(--qv-chrome)] ${overlay ? 'absolute inset-y-0 left-0 z-40 shadow-xl' : ''}`}
                style={{ width, transition: dragging ? 'none' : 'width 160ms ease' }}
              >
                <WorkbenchSidebar onToggleSidebar={toggleSidebar} />
              </aside>
            )}
            {open && !overlay && (
              <div
                role="separator"
                aria-orientation="vertical"
                aria-label={t('shell:shell.resizeSidebar')}
                className="qv-resize w-1 shrink-0 cursor-col-resize hover:bg-[var(--qv-brand)]/40"
                onPointerDown={startResize}
              />
            )}
            {open && overlay && (
              <button
                type="button"
                aria-label={t('shell:shell.closePanel')}
                className="absolute inset-0 z-30 bg-black/30"
                onClick={() => setOverlayOpen(false)}
              />
            )}
            <main key={section} className="qv-page-enter flex min-h-0 min-w-0 flex-1 flex-col">
              {children}
            </main>
            <QuickOpenDialog roots={roots} />
          </div>
        </div>
      </SessionPanelLayout>
    </ShellLayout.Provider>
  );
}
