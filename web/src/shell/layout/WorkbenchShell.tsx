/**
 * The shell of the workbench layout: title bar, the navigation sidebar with the session list, and
 * the page, whose chat row docks its panels (file viewer, terminal, visual, board, workspace).
 * Desktops keep the sidebar beside the page (collapsible); other devices slide it over the page,
 * and on a phone the chat list is the home page itself.
 */
import { useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { useNavigate, useRouterState } from '@tanstack/react-router';
import { useStore } from 'zustand';
import type { FormFactor } from '../../core/device/formFactor';
import { filesStore } from '../../view/files/filesStore';
import { useFormFactor } from '../../view/hooks/useFormFactor';
import { useUiStore } from '../../view/hooks/useUiStore';
import { useAndroidBack } from '../../view/ui/androidBackStack';
import { sidebarSection } from '../nav/navItems';
import { SessionPanelLayout } from '../sessions/panelLayout';
import { useT } from '../ui/useT';
import { useDockedViewerWidth } from './CodexShell';
import { QuickOpenDialog } from './QuickOpenDialog';
import { ShellLayout } from './shellContext';
import {
  isChatRoute,
  useCurrentRoots,
  useHistoryButtons,
  useShellShortcuts,
  useSidebarWidth,
  useViewportWidth,
} from './shellHooks';
import { TitleBar } from './TitleBar';
import { HistoryButtons } from './HistoryButtons';
import { isPhoneTabPage, NavRail, PhoneTabBar } from './NavChrome';
import { RemoteBanner } from '../remote/RemoteBanner';
import { WorkbenchSidebar } from './WorkbenchSidebar';
import { workbenchGeometry } from './workbenchGeometry';

export type WorkbenchSidebarMode = 'docked' | 'overlay' | 'page';

/**
 * Where the sidebar goes: beside the page on a desktop with room for it, over the page elsewhere;
 * on a phone's chat home ("/" or "/chat") the list is the page.
 */
export function workbenchSidebarMode(input: {
  formFactor: FormFactor;
  path: string;
  geometryOverlay: boolean;
}): WorkbenchSidebarMode {
  if (input.formFactor === 'phone' && (input.path === '/' || input.path === '/chat')) return 'page';
  if (input.formFactor !== 'desktop' || input.geometryOverlay) return 'overlay';
  return 'docked';
}

export function WorkbenchShell({ children }: { children: ReactNode }) {
  const { t } = useT();
  const navigate = useNavigate();
  const formFactor = useFormFactor();
  const viewport = useViewportWidth();
  const collapsed = useUiStore((s) => s.panelCollapsed);
  const path = useRouterState({ select: (s) => s.location.pathname });
  const history = useHistoryButtons();
  const layoutMode = useStore(filesStore, (s) => s.layoutMode);
  const roots = useCurrentRoots();
  const { width, dragging, startResize } = useSidebarWidth(viewport);
  const viewerWidth = useDockedViewerWidth(
    isChatRoute(path) && formFactor === 'desktop' && layoutMode === 'chat',
    viewport - (collapsed ? 0 : width + 1),
  );
  const geometryOverlay = workbenchGeometry({ viewport, sidebarWidth: width, sidePaneWidth: 0, viewerWidth }).overlay;
  const mode = workbenchSidebarMode({ formFactor, path, geometryOverlay });
  const [overlayOpen, setOverlayOpen] = useState(false);
  useEffect(() => setOverlayOpen(false), [mode, path]);
  const open = mode === 'overlay' ? overlayOpen : mode === 'page' || !collapsed;
  useAndroidBack(mode === 'overlay' && overlayOpen, () => setOverlayOpen(false));

  const toggleSidebar = useCallback(() => {
    if (mode === 'overlay') setOverlayOpen((v) => !v);
    else if (mode === 'docked') useUiStore.getState().togglePanel();
  }, [mode]);
  useShellShortcuts({ toggleSidebar, history, navigate, path, sidePane: false });

  const section = sidebarSection(path);
  const layout = useMemo(() => ({ sidebarHidden: !open, toggleSidebar }), [open, toggleSidebar]);
  const phone = formFactor === 'phone';

  return (
    <ShellLayout.Provider value={layout}>
      <SessionPanelLayout viewportWidth={viewport} panelWidth={width} contextPanel={open && mode === 'docked'}>
        <div
          className="qv-workbench-shell flex h-full min-h-0 flex-col"
          data-testid="workbench-shell"
          data-sidebar={open ? 'open' : 'closed'}
          data-sidebar-mode={mode}
        >
          {!phone && (
            <TitleBar>
              <button
                type="button"
                className="qv-icon-btn"
                data-testid="workbench-sidebar-toggle"
                aria-label={t(open ? 'shell:shell.collapseSidebar' : 'shell:shell.expandSidebar')}
                title={t(open ? 'shell:shell.collapseSidebar' : 'shell:shell.expandSidebar')}
                onClick={toggleSidebar}
              >
                ☰
              </button>
              <HistoryButtons testIdPrefix="workbench" />
              <span className="ml-2 truncate text-xs text-[var(--qv-muted)]">Quorvik</span>
            </TitleBar>
          )}
          <RemoteBanner />
          <div className="relative flex min-h-0 flex-1">
            {!phone && mode === 'docked' && !open && <NavRail />}
            {mode === 'page' ? (
              <main
                key="home"
                aria-label={t('shell:shell.mainNavigation')}
                className="qv-sidebar qv-page-enter flex min-h-0 min-w-0 flex-1 flex-col bg-[var(--qv-chrome)]"
              >
                <WorkbenchSidebar onToggleSidebar={toggleSidebar} />
              </main>
            ) : (
              <>
                {open && (
                  <aside
                    aria-label={t('shell:shell.mainNavigation')}
                    className={`qv-sidebar flex min-h-0 shrink-0 flex-col border-r border-[var(--qv-border)] bg-[var(--qv-chrome)] ${mode === 'overlay' ? 'absolute inset-y-0 left-0 z-40 shadow-xl' : ''}`}
                    style={{
                      width: mode === 'overlay' ? Math.min(width, viewport - 48) : width,
                      transition: dragging ? 'none' : 'width 160ms ease',
                    }}
                  >
                    <WorkbenchSidebar onToggleSidebar={toggleSidebar} />
                  </aside>
                )}
                {open && mode === 'docked' && (
                  <div
                    role="separator"
                    aria-orientation="vertical"
                    aria-label={t('shell:shell.resizeSidebar')}
                    className="qv-resize w-1 shrink-0 cursor-col-resize hover:bg-[var(--qv-brand)]/40"
                    onPointerDown={startResize}
                  />
                )}
                {open && mode === 'overlay' && (
                  <button
                    type="button"
                    aria-label={t('shell:shell.closePanel')}
                    data-testid="workbench-sidebar-backdrop"
                    className="absolute inset-0 z-30 bg-black/30"
                    onClick={() => setOverlayOpen(false)}
                  />
                )}
                <main key={section} className="qv-page-enter flex min-h-0 min-w-0 flex-1 flex-col">
                  {children}
                </main>
              </>
            )}
            <QuickOpenDialog roots={roots} />
          </div>
          {phone && isPhoneTabPage(path) && <PhoneTabBar />}
        </div>
      </SessionPanelLayout>
    </ShellLayout.Provider>
  );
}
