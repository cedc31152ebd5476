/** The phone's left drawer: navigation, the account's computers and the account. */
import { useEffect, useRef } from 'react';
import { useNavigate, useRouterState } from '@tanstack/react-router';
import { showToast } from '../../core/toast';
import { useActiveComputer, useServices } from '../../view/services/ServicesProvider';
import { AccountMenu, useCheckin } from '../account/AccountMenu';
import { compactCredits } from '../layout/WorkbenchSidebar';
import { useServiceValue, useShellServices } from '../useShellServices';
import { useT } from '../ui/useT';
import { DRAWER_ITEMS, drawerSwipeCloses, isDrawerItemCurrent, type DrawerBadge } from './phoneHomeModel';
import { useComputerConnection, useRemoteDeviceList } from './phoneDevices';
import { PhoneSheet } from './PhoneSheet';
import type { PhoneDevice } from './remoteDeviceList';
import { connectionFailed } from './useLocationChoice';

const LOW_BALANCE = 2000;

export interface DrawerBadges {
  scheduledTasks: number;
  tasksFiring: boolean;
  notifications: number;
  notificationWarns: boolean;
  skillsAttention: boolean;
  settingsAttention: boolean;
}

function Badge({ kind, badges }: { kind: DrawerBadge | undefined; badges: DrawerBadges }) {
  const { t } = useT();
  const dot = <span aria-label={t('phone:drawer.attention')} className="size-2 rounded-full bg-[var(--qv-brand)]" />;
  const count = (value: number, tone: string) => (
    <span className={`min-w-5 rounded-full px-1.5 text-center text-[11px] text-white ${tone}`}>{value}</span>
  );
  if (kind === 'skills') return badges.skillsAttention ? dot : null;
  if (kind === 'settings') return badges.settingsAttention ? dot : null;
  if (kind === 'tasks' && badges.scheduledTasks > 0)
    return count(
      badges.scheduledTasks,
      badges.tasksFiring ? 'animate-pulse bg-[var(--qv-brand)]' : 'bg-[var(--qv-muted)]',
    );
  if (kind === 'notifications' && badges.notifications > 0)
    return count(badges.notifications, badges.notificationWarns ? 'bg-amber-500' : 'bg-[var(--qv-brand)]');
  return null;
}

export function CodexPhoneDrawer({
  open,
  onOpenChange,
  badges,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  badges: DrawerBadges;
}) {
  const { t, i18n } = useT();
  const navigate = useNavigate();
  const path = useRouterState({ select: (s) => s.location.pathname });
  const computer = useActiveComputer();
  const { step } = useComputerConnection();
  const { devices, loading, list } = useRemoteDeviceList(open);
  const { account } = useShellServices();
  const { remoteMode } = useServices();
  const user = useServiceValue(account.subscribe, account.user);
  const checkin = useCheckin();
  const touch = useRef<{ x: number; y: number } | null>(null);
  const close = () => onOpenChange(false);
  const currentId = computer.device?.id;
  useEffect(() => {
    if (open) void list.refresh();
  }, [open, list]);

  const go = (to: string, search?: Record<string, string>) => {
    close();
    void navigate({ to: to as never, ...(search ? { search: search as never } : {}) });
  };
  const tapDevice = async (device: PhoneDevice) => {
    if (!device.online) {
      showToast('warn', t('phone:location.offline'));
      return;
    }
    if (device.deviceId === currentId) return;
    try {
      await remoteMode.enter(device.deviceId);
      close();
    } catch (error) {
      connectionFailed(error);
    }
  };
  const localPart = (user?.email ?? '').split('@')[0] ?? '';
  const letter = localPart ? localPart[0]!.toUpperCase() : '?';

  return (
    <PhoneSheet
      open={open}
      onClose={close}
      side="left"
      keepMounted
      label={t('phone:drawer.label')}
      testId="codex-phone-drawer"
      onTouchStart={(event) => {
        const first = event.touches[0];
        touch.current = first ? { x: first.clientX, y: first.clientY } : null;
      }}
      onTouchEnd={(event) => {
        const start = touch.current;
        const end = event.changedTouches[0];
        touch.current = null;
        if (start && end && drawerSwipeCloses(end.clientX - start.x, end.clientY - start.y)) close();
      }}
    >
      <div className="flex items-center gap-2 px-4 pt-4 pb-2">
        <span aria-hidden className="qv-mark size-6 rounded-md" />
        <span className="flex-1 text-base font-semibold">Quorvik</span>
        <button
          type="button"
          className="qv-icon-btn"
          aria-label={t('phone:drawer.scanQr')}
          title={t('phone:drawer.scanQr')}
          onClick={() => go('/qr-auth', { from: 'drawer' })}
        >
          ⌗
        </button>
      </div>
      <nav aria-label={t('phone:drawer.navigation')} className="flex flex-col px-2">
        {DRAWER_ITEMS.map((item) => {
          const current = isDrawerItemCurrent(item.target, path);
          return (
            <button
              key={item.target}
              type="button"
              aria-current={current ? 'page' : undefined}
              data-testid={`drawer-nav-${item.target.slice(1)}`}
              className={`flex items-center gap-2 rounded-lg px-3 py-2.5 text-left text-sm ${current ? 'bg-[var(--qv-active)] font-medium' : 'hover:bg-[var(--qv-hover)]'}`}
              onClick={() => go(item.target)}
            >
              <span className="flex-1">{t(item.labelKey)}</span>
              <Badge kind={item.badge} badges={badges} />
            </button>
          );
        })}
      </nav>
      <section className="mt-3 flex flex-col px-2" aria-labelledby="drawer-computers">
        <div className="flex items-center gap-2 px-3 py-1">
          <h2 id="drawer-computers" className="flex-1 text-xs font-medium text-[var(--qv-muted)]">
            {t('phone:drawer.computers')}
          </h2>
          <button
            type="button"
            className={`qv-icon-btn ${loading ? 'animate-spin' : ''}`}
            aria-label={t('phone:drawer.refresh')}
            title={t('phone:drawer.refresh')}
            onClick={() => void list.refresh()}
          >
            ↻
          </button>
        </div>
        {step && (
          <p role="status" className="px-3 text-xs text-[var(--qv-muted)]">
            {t(step.label)}…
          </p>
        )}
        {(devices ?? []).length === 0 && !loading && (
          <p className="px-3 py-1 text-xs text-[var(--qv-muted)]">{t('phone:drawer.noDevices')}</p>
        )}
        {(devices ?? []).map((device) => (
          <button
            key={device.deviceId}
            type="button"
            data-testid={`drawer-device-${device.deviceId}`}
            className="flex items-center gap-2 rounded-lg px-3 py-2 text-left text-sm hover:bg-[var(--qv-hover)]"
            onClick={() => void tapDevice(device)}
          >
            <span aria-hidden>{device.platform.toLowerCase() === 'macos' ? '' : '🖥'}</span>
            <span className="min-w-0 flex-1 truncate">{device.name}</span>
            <span
              aria-label={t(device.online ? 'phone:location.online' : 'phone:location.offlineDot')}
              className={`size-1.5 rounded-full ${device.online ? 'bg-emerald-500' : 'bg-[var(--qv-muted)]'}`}
            />
            {device.deviceId === currentId && <span aria-hidden>›</span>}
          </button>
        ))}
      </section>
      <div className="mt-auto flex flex-col gap-2 border-t border-[var(--qv-border)] px-4 py-3">
        <AccountMenu
          testId="drawer-account-menu"
          trigger={
            <span className="flex min-w-0 items-center gap-2 text-left">
              <span
                aria-hidden
                className="flex size-7 items-center justify-center rounded-full bg-[var(--qv-active)] text-xs font-semibold"
              >
                {letter}
              </span>
              <span className="min-w-0 flex-1 truncate text-sm">{localPart}</span>
              {typeof user?.tokens === 'number' && (
                <span
                  data-testid="drawer-credits"
                  data-low={user.tokens < LOW_BALANCE ? 'true' : undefined}
                  className={`text-xs ${user.tokens < LOW_BALANCE ? 'text-amber-600 dark:text-amber-400' : 'text-[var(--qv-muted)]'}`}
                >
                  {compactCredits(user.tokens, i18n.language)}
                </span>
              )}
            </span>
          }
        />
        {checkin.available && (
          <button
            type="button"
            className="qv-btn qv-btn-outline text-sm"
            data-testid="drawer-checkin"
            onClick={() => void checkin.run()}
          >
            {t('phone:drawer.checkin', { amount: checkin.reward.toLocaleString(i18n.language) })}
          </button>
        )}
      </div>
    </PhoneSheet>
  );
}
