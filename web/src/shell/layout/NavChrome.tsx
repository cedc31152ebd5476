/**
 * The workbench layout's slim chrome: the rail beside the page while the sidebar is collapsed on
 * a desktop, and the phone's tab bar with the computer tab after its second item.
 */
import { Link, useRouter, useRouterState } from '@tanstack/react-router';
import { NotificationBell } from '../notifications/NotificationList';
import { activeNavSlot, isNavItemActive, NAV_ITEMS, type NavItem } from '../nav/navItems';
import { RemoteButton } from '../remote/RemoteButton';
import { RemoteRailButton } from '../remote/RemoteRailButton';
import { useT } from '../ui/useT';

export const RAIL_WIDTH = 56;

export function NavRail() {
  const { t } = useT();
  return (
    <aside
      aria-label={t('shell:nav.rail')}
      data-testid="nav-rail"
      className="flex shrink-0 flex-col items-center gap-2 border-r border-[var(--qv-border)] bg-[var(--qv-chrome)] py-2"
      style={{ width: RAIL_WIDTH }}
    >
      <div className="flex-1" />
      <NotificationBell variant="rail" />
      <RemoteRailButton variant="rail" />
    </aside>
  );
}

/** The tab bar's destinations that exist in this build, in their phone order. */
function usePhoneTabs() {
  const router = useRouter();
  const registered = new Set(Object.keys(router.routesByPath ?? {}));
  return NAV_ITEMS.phone.filter((item) => registered.has(item.path));
}

/** Whether a path is one of the tab bar's own pages (the chat home counts for "/"). */
export function isPhoneTabPage(path: string): boolean {
  return activeNavSlot(path === '/' ? '/chat' : path, 'phone') >= 0;
}

export function PhoneTabBar() {
  const { t } = useT();
  const path = useRouterState({ select: (s) => s.location.pathname });
  const tabs = usePhoneTabs();
  const at = path === '/' ? '/chat' : path;
  const tab = (item: NavItem) => {
    const active = isNavItemActive(item, at, 'phone');
    return (
      <Link
        key={item.path}
        to={item.path as never}
        data-testid={`phone-tab-${item.path.slice(1)}`}
        aria-current={active ? 'page' : undefined}
        className={`flex flex-1 items-center justify-center py-2 text-xs ${active ? 'font-semibold text-[var(--qv-brand)]' : 'text-[var(--qv-muted)]'}`}
      >
        {t(item.labelKey)}
      </Link>
    );
  };
  return (
    <nav
      aria-label={t('shell:nav.tabBar')}
      data-testid="phone-tab-bar"
      className="flex shrink-0 items-stretch justify-around border-t border-[var(--qv-border)] bg-[var(--qv-chrome)] pb-[env(safe-area-inset-bottom)]"
    >
      {tabs.slice(0, 2).map(tab)}
      {/* The computer tab sits after the second destination. */}
      <span className="flex items-center px-2 py-1.5" data-testid="phone-tab-computer">
        <RemoteButton variant="tab" />
      </span>
      {tabs.slice(2).map(tab)}
    </nav>
  );
}
