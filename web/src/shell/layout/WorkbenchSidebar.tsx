/** The codex sidebar: brand row, main navigation, the session list and the account row. */
import { AccountMenu } from '../account/AccountMenu';
import { useEffect, useState, useSyncExternalStore } from 'react';
import { useServices } from '../../view/services/ServicesProvider';
import { NotificationBell } from '../notifications/NotificationList';
import { Link, useNavigate, useRouter, useRouterState } from '@tanstack/react-router';
import { useUiStore } from '../../view/hooks/useUiStore';
import { ErrorBoundary } from '../crash/ErrorBoundary';
import { EXTENSION_PATHS, NAV_ITEMS, sidebarSection } from '../nav/navItems';
import { useServiceValue, useShellServices } from '../useShellServices';
import { SessionPanel } from '../sessions/SessionPanel';
import { chooseLayoutVariant } from './layoutVariants';
import { useFormFactor } from '../../view/hooks/useFormFactor';
import { formatShortcut } from './shortcuts';
import { useT } from '../ui/useT';
import { useSettingsAttention } from '../feedback/settingsAttention';
import { useChangedHookRoots } from '../hooks/useChangedHookRoots';
import { ControllersBadge } from '../remote/RemoteRailButton';
import { formatCreditsCompact } from '../account/creditFormat';

/** Routes registered by other work appear in the navigation once they exist. */
function useRegisteredPaths(): Set<string> {
  const router = useRouter();
  return new Set(Object.keys(router.routesByPath ?? {}));
}

/** How many scheduled tasks have their latest run still running. */
export function useRunningTaskCount(): number {
  const { engine } = useServices().scheduler;
  return useSyncExternalStore(
    (listener) => engine.subscribe(listener),
    () => engine.list().filter((task) => task.runs[0]?.status === 'running').length,
  );
}

/** New chat: a fresh conversation page. */
export function openChatHome(navigate: ReturnType<typeof useNavigate>): void {
  void navigate({ to: '/chat/$sessionId', params: { sessionId: 'new' } });
}

export function WorkbenchSidebar({ onToggleSidebar }: { onToggleSidebar: () => void }) {
  const { t } = useT();
  const navigate = useNavigate();
  const path = useRouterState({ select: (s) => s.location.pathname });
  const section = sidebarSection(path);
  const registered = useRegisteredPaths();
  const [searchOpen, setSearchOpen] = useState(false);
  const layoutState = useUiStore((s) => s.layoutState.codex);
  const extensionsOpen = layoutState?.navExtensionsOpen === true;
  const extensions = NAV_ITEMS.desktop.filter(
    (i) => (EXTENSION_PATHS as readonly string[]).includes(i.path) && registered.has(i.path),
  );
  const tasks = NAV_ITEMS.desktop.find((i) => i.path === '/tasks' && registered.has(i.path));
  const inGroup = (EXTENSION_PATHS as readonly string[]).includes(section);
  const formFactor = useFormFactor();
  const visualTheme = useUiStore((s) => s.visualTheme);
  const { variant } = chooseLayoutVariant(visualTheme, formFactor);

  useEffect(() => {
    if (inGroup && !extensionsOpen) useUiStore.getState().setLayoutState('codex', { navExtensionsOpen: true });
  }, [inGroup, extensionsOpen]);

  const runningTasks = useRunningTaskCount();
  const changedHookRoots = useChangedHookRoots();
  const hooksHint =
    changedHookRoots.length > 0
      ? t('shell:nav.hooksChanged', { count: changedHookRoots.length, roots: changedHookRoots.join(', ') })
      : undefined;
  const marker = (hint: string) => (
    <span data-testid="nav-hooks-marker" aria-hidden title={hint} className="size-2 rounded-full bg-amber-500" />
  );

  const navLink = (to: string, labelKey: string, badge = 0) => {
    const hint =
      badge > 0 ? t('shell:nav.tasksRunning', { count: badge }) : to === '/hooks' && hooksHint ? hooksHint : undefined;
    return (
      <Link
        key={to}
        to={to}
        data-nav={to}
        aria-label={hint ?? t('shell:nav.navigate', { label: t(labelKey) })}
        title={hint}
        aria-current={section === to ? 'page' : undefined}
        className={`qv-nav-row flex items-center gap-2 rounded-md px-2 py-1.5 text-sm ${section === to ? 'bg-[var(--qv-active)]' : 'hover:bg-[var(--qv-hover)]'}`}
      >
        <span className="flex-1">{t(labelKey)}</span>
        {to === '/hooks' && hooksHint && marker(hooksHint)}
        {badge > 0 && (
          <span
            data-testid="nav-badge"
            className="min-w-5 animate-pulse rounded-full bg-[var(--qv-brand)] px-1.5 text-center text-[11px] text-white"
          >
            {badge}
          </span>
        )}
      </Link>
    );
  };

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="codex-sidebar">
      <div className="flex items-center gap-2 px-3 py-2">
        <span aria-hidden className="qv-mark size-5 rounded-md" />
        <span className="flex-1 text-sm font-semibold">Quorvik</span>
        <button
          type="button"
          className="qv-icon-btn"
          aria-pressed={searchOpen}
          aria-label={t('shell:panel.search')}
          title={t('shell:panel.search')}
          data-testid="sidebar-search"
          onClick={() => setSearchOpen((v) => !v)}
        >
          ⌕
        </button>
        <NotificationBell variant="compact" />
        <button
          type="button"
          className="qv-icon-btn"
          aria-label={t('shell:shell.collapseSidebar')}
          title={t('shell:shell.collapseSidebar')}
          onClick={onToggleSidebar}
        >
          ⇤
        </button>
      </div>
      <nav aria-label={t('shell:shell.mainNavigation')} className="flex flex-col gap-0.5 px-2">
        <button
          type="button"
          data-testid="nav-new-chat"
          className="qv-nav-row flex items-center justify-between gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-[var(--qv-hover)]"
          onClick={() => openChatHome(navigate)}
        >
          <span>{t('shell:nav.newChat')}</span>
          <span className="text-xs text-[var(--qv-muted)]">{formatShortcut('mod+N')}</span>
        </button>
        {tasks && navLink(tasks.path, tasks.labelKey, runningTasks)}
        {extensions.length > 0 && (
          <>
            <button
              type="button"
              data-testid="codex-nav-extensions"
              aria-expanded={extensionsOpen}
              aria-label={`${t('shell:nav.extensions')} (${extensions.map((i) => t(i.labelKey)).join(' · ')})`}
              title={extensions.map((i) => t(i.labelKey)).join(' · ')}
              className={`qv-nav-row rounded-md px-2 py-1.5 text-left text-sm hover:bg-[var(--qv-hover)] ${!extensionsOpen && inGroup ? 'bg-[var(--qv-active)]' : ''}`}
              onClick={() => useUiStore.getState().setLayoutState('codex', { navExtensionsOpen: !extensionsOpen })}
            >
              <span className="flex items-center gap-2">
                <span className="flex-1">{t('shell:nav.extensions')}</span>
                {!extensionsOpen && hooksHint && registered.has('/hooks') && marker(hooksHint)}
              </span>
            </button>
            {extensionsOpen && (
              <div className="flex flex-col gap-0.5 pl-3">{extensions.map((i) => navLink(i.path, i.labelKey))}</div>
            )}
          </>
        )}
      </nav>
      <div className="mt-2 flex min-h-0 flex-1 flex-col">
        <ErrorBoundary name="sessions" variant="region" resetKeys={[searchOpen]}>
          <SessionPanel
            extras={variant.sessionList}
            searchControl={{ open: searchOpen, onOpenChange: setSearchOpen }}
          />
        </ErrorBoundary>
      </div>
      <AccountRow />
    </div>
  );
}

const LOW_BALANCE = 2000;

/** Credits in a short form: 12.3K, 4.5M. */
export function compactCredits(amount: number, language: string): string {
  return formatCreditsCompact(amount, language);
}

function AccountRow() {
  const { t, i18n } = useT();
  const { account } = useShellServices();
  const user = useServiceValue(account.subscribe, account.user);
  const dot = useSettingsAttention();
  const path = useRouterState({ select: (s) => s.location.pathname });
  const email = user?.email ?? '';
  const letter = email ? email[0]!.toUpperCase() : '?';
  return (
    <div className="flex items-center gap-2 border-t border-[var(--qv-border)] px-3 py-2" data-testid="account-row">
      <div className="min-w-0 flex-1">
        <AccountMenu
          trigger={
            <span className="flex min-w-0 items-center gap-2 text-left">
              <span
                aria-hidden
                className="flex size-6 items-center justify-center rounded-full bg-[var(--qv-active)] text-xs font-semibold"
              >
                {letter}
              </span>
              <span className="min-w-0 flex-1 truncate text-sm">
                {email.split('@')[0]}
                {typeof user?.tokens === 'number' && (
                  <span
                    className={
                      user.tokens < LOW_BALANCE ? 'text-amber-600 dark:text-amber-400' : 'text-[var(--qv-muted)]'
                    }
                    title={t('shell:account.balance', { amount: user.tokens.toLocaleString(i18n.language) })}
                    data-testid="account-credits"
                  >
                    {' · '}
                    {compactCredits(user.tokens, i18n.language)}
                    {user.tokens < LOW_BALANCE ? ` ${t('shell:account.lowBalance')}` : ''}
                  </span>
                )}
              </span>
            </span>
          }
        />
      </div>
      <ControllersBadge />
      <Link
        to="/settings"
        className="qv-icon-btn relative"
        aria-label={t('shell:nav.settings')}
        title={t('shell:nav.settings')}
        aria-pressed={path.startsWith('/settings')}
        data-testid="nav-settings"
        data-dot={dot ? 'on' : undefined}
      >
        ⚙
        {dot && (
          <span
            aria-hidden
            data-testid="nav-settings-dot"
            className="absolute right-0.5 top-0.5 size-1.5 rounded-full bg-[var(--qv-brand)]"
          />
        )}
      </Link>
    </div>
  );
}
