/**
 * On a phone the workspace panel is a page kept in the route search ("panel" = "workspace"), so the
 * system back button closes it. The panel's own open flag follows the route, and closing the panel
 * with its button leaves the route as well.
 */
import { useEffect, useRef } from 'react';
import { useUiStore } from '../../view/hooks/useUiStore';
import { usePhonePanelRoute } from '../../view/workbench/sidePane/phonePanelRoute';

export function usePhoneWorkspaceRoute(enabled: boolean): void {
  const page = usePhonePanelRoute('workspace');
  const panelOpen = useUiStore((s) => s.workspacePanelOpen);
  const seen = useRef({ route: page.open, panel: panelOpen });
  useEffect(() => {
    const before = seen.current;
    seen.current = { route: page.open, panel: panelOpen };
    if (!enabled) return;
    if (page.open && !before.route) useUiStore.getState().toggleWorkspacePanel(true);
    else if (!page.open && before.route && panelOpen) useUiStore.getState().toggleWorkspacePanel(false);
    else if (page.open && before.panel && !panelOpen) page.close();
  }, [enabled, page, panelOpen]);
}
