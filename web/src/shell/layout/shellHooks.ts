/** What both desktop shells share: the viewport, quick-open roots, history buttons and the shortcuts. */
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useRouter, useRouterState, type useNavigate } from '@tanstack/react-router';
import { getCapabilities } from '../../core/host/nativeHost';
import { filesStore } from '../../view/files/filesStore';
import { useUiStore } from '../../view/hooks/useUiStore';
import { toggleSidePane } from '../../view/workbench/sidePane/sidePaneState';
import { useServices } from '../../view/services/ServicesProvider';
import { registerTerminalPane } from '../../view/workbench/terminal/terminalPane';
import { useServiceValue, useShellServices } from '../useShellServices';
import { handleShellShortcut } from './shortcuts';
import { openChatHome } from './WorkbenchSidebar';
import { historyNavigation, SIDEBAR_MIN, sidebarMax, sidebarWidth as clampSidebar } from './workbenchGeometry';

/** "/" or a path under "/chat". */
export function isChatRoute(path: string): boolean {
  return path === '/' || path.startsWith('/chat');
}

/** The roots of the current workspace, for quick open. */
export function useCurrentRoots(): string[] {
  const source = useShellServices().workspaces;
  const doc = useServiceValue(source.subscribe, source.doc);
  return useMemo(() => doc.workspaces.find((w) => w.id === doc.currentId)?.roots.map((r) => r.path) ?? [], [doc]);
}

export function useViewportWidth(): number {
  const [width, setWidth] = useState(() => (typeof window === 'undefined' ? 1280 : window.innerWidth));
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return width;
}

export function useHistoryButtons() {
  const router = useRouter();
  const index = useRouterState({
    select: (s) => (s.location.state as { __TSR_index?: number } | undefined)?.__TSR_index,
  });
  return {
    ...historyNavigation(index, router.history.length),
    back: () => {
      if (historyNavigation(index, router.history.length).canBack) router.history.back();
    },
    forward: () => router.history.forward(),
  };
}

/**
 * The window's shortcuts while a shell is mounted. `sidePane` says whether the layout has the
 * side pane (Mod+Alt+B toggles it); without one the terminal shortcuts toggle the docked panel.
 */
export function useShellShortcuts(input: {
  toggleSidebar: () => void;
  history: ReturnType<typeof useHistoryButtons>;
  navigate: ReturnType<typeof useNavigate>;
  path: string;
  sidePane: boolean;
}): void {
  const actions = useRef(input);
  actions.current = input;
  const { terminalSurface } = useServices();
  useEffect(() => registerTerminalPane(), []);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) =>
      handleShellShortcut(event, {
        toggleSidebar: () => actions.current.toggleSidebar(),
        back: () => actions.current.history.back(),
        forward: () => actions.current.history.forward(),
        newChat: () => openChatHome(actions.current.navigate),
        zoom: (next) => useUiStore.getState().setUiZoom(next),
        currentZoom: () => useUiStore.getState().uiZoom,
        quickOpen: () => filesStore.getState().setQuickOpen(true),
        ...(actions.current.sidePane ? { toggleSidePane } : {}),
        onChatRoute: () => isChatRoute(actions.current.path),
        toggleTerminal: terminalSurface.toggle,
        terminalAvailable: () => getCapabilities().canRunShell && isChatRoute(actions.current.path),
      });
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [terminalSurface]);
}

/**
 * The sidebar's width: the stored one (one preference for both layouts) clamped to the window,
 * or the width being dragged; `startResize` is the resize handle's pointer-down.
 */
export function useSidebarWidth(viewport: number) {
  const stored = useUiStore((s) => s.layoutState.codex?.sidebarWidth);
  const [dragWidth, setDragWidth] = useState<number | null>(null);
  const width = dragWidth ?? clampSidebar(stored, viewport);
  const startResize = (event: ReactPointerEvent<HTMLElement>) => {
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = width;
    const max = sidebarMax(viewport);
    let latest = startWidth;
    const onMove = (move: PointerEvent) => {
      latest = Math.min(max, Math.max(SIDEBAR_MIN, startWidth + move.clientX - startX));
      setDragWidth(latest);
    };
    const onUp = () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      useUiStore.getState().setLayoutState('codex', { sidebarWidth: Math.round(latest) });
      setDragWidth(null);
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
  };
  return { width, dragging: dragWidth !== null, startResize };
}
