/** The codex layout on a phone: the chat list as the root page, routed pages pushed over it, the drawer. */
import { useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import { useRouterState } from '@tanstack/react-router';
import { useServices } from '../../view/services/ServicesProvider';
import { registerTerminalPane } from '../../view/workbench/terminal/terminalPane';
import { ShellLayout } from '../layout/shellContext';
import { useRunningTaskCount } from '../layout/WorkbenchSidebar';
import { PhoneRouteMotionProvider, PhoneRouteStage } from '../nav/PhoneNavigation';
import { PHONE_DRAWER_OPEN_EVENT } from '../nav/routeMotion';
import { useSettingsAttention } from '../feedback/settingsAttention';
import { useNotifications } from '../notifications/NotificationList';
import { useChangedHookRoots } from '../hooks/useChangedHookRoots';
import { CodexPhoneDrawer, type DrawerBadges } from './CodexPhoneDrawer';
import { CodexPhoneHome } from './CodexPhoneHome';
import { menuDot } from './phoneHomeModel';

function useScheduledTaskCount(): number {
  const { engine } = useServices().scheduler;
  return useSyncExternalStore(
    (listener) => engine.subscribe(listener),
    () => engine.list().filter((task) => task.status === 'active').length,
  );
}

function useDrawerBadges(): DrawerBadges {
  const scheduledTasks = useScheduledTaskCount();
  const firing = useRunningTaskCount();
  const { items } = useNotifications();
  const unread = items.filter((item) => !item.read);
  return {
    scheduledTasks,
    tasksFiring: firing > 0,
    notifications: unread.length,
    notificationWarns: unread.some((item) => item.category === 'attention'),
    // Skills stands for the whole extensions group on a phone, hooks among them.
    skillsAttention: useChangedHookRoots().length > 0,
    settingsAttention: useSettingsAttention(),
  };
}

/** The shown path: while the router loads the next page, the previous one stays, so nothing flickers. */
function useSettledPath(): string {
  return useRouterState({
    select: (s) => (s.isLoading && s.resolvedLocation ? s.resolvedLocation.pathname : s.location.pathname),
  });
}

export function CodexPhoneShell({ children }: { children: ReactNode }) {
  const path = useSettledPath();
  const home = path === '/' || path === '/chat';
  const [drawerOpen, setDrawerOpen] = useState(false);
  const badges = useDrawerBadges();
  useEffect(() => registerTerminalPane(), []);
  useEffect(() => {
    const open = () => setDrawerOpen(true);
    window.addEventListener(PHONE_DRAWER_OPEN_EVENT, open);
    return () => window.removeEventListener(PHONE_DRAWER_OPEN_EVENT, open);
  }, []);
  useEffect(() => setDrawerOpen(false), [path]);
  const layout = useMemo(() => ({ sidebarHidden: true, toggleSidebar: () => setDrawerOpen((v) => !v) }), []);
  const attention = {
    menuDot: menuDot(badges),
    scheduledTasks: badges.scheduledTasks,
    tasksFiring: badges.tasksFiring,
  };
  return (
    <ShellLayout.Provider value={layout}>
      <PhoneRouteMotionProvider path={path}>
        <div className="qv-codex-phone flex h-full min-h-0 flex-col" data-testid="codex-phone-shell">
          <PhoneRouteStage variant="push">{home ? <CodexPhoneHome attention={attention} /> : children}</PhoneRouteStage>
          <CodexPhoneDrawer open={drawerOpen} onOpenChange={setDrawerOpen} badges={badges} />
        </div>
      </PhoneRouteMotionProvider>
    </ShellLayout.Provider>
  );
}
