/** The account menu: balance, top-up, usage, share, the daily check-in, settings and sign-out. */
import { useNavigate } from '@tanstack/react-router';
import { useEffect, useState, useSyncExternalStore, type ReactNode } from 'react';
import { showToast } from '../../core/toast';
import { isApiError } from '../../model/service/client';
import { type AccountUser } from '../services';
import { useServiceValue, useShellServices } from '../useShellServices';
import { Menu, type MenuEntry } from '../ui/Menu';
import { useT } from '../ui/useT';
import { BONUS_RECHECK_MS, rechargeBonus, type ActivityConfig } from './rechargeBonus';

const CHECKED_IN_KEY = 'quorvik.checkedIn.';

const today = (now: Date) => `${now.getFullYear()}-${now.getMonth() + 1}-${now.getDate()}`;

/** The local day on which this user last checked in (or was told they already had). */
function checkedInToday(user: AccountUser | null, now: Date): boolean {
  try {
    return localStorage.getItem(CHECKED_IN_KEY + String(user?.uid ?? user?.email ?? '')) === today(now);
  } catch {
    return false;
  }
}

function rememberCheckin(user: AccountUser | null, now: Date): void {
  try {
    localStorage.setItem(CHECKED_IN_KEY + String(user?.uid ?? user?.email ?? ''), today(now));
  } catch {
    // The item simply shows again.
  }
}

/** The live top-up bonus percent, evaluated again every minute so an ended window disappears. */
export function useRechargeBonus(activity: ActivityConfig | undefined): number | null {
  const [now, setNow] = useState(() => Date.now());
  const bonus = rechargeBonus(activity, now);
  useEffect(() => {
    if (!activity?.enabled) return;
    const timer = setInterval(() => setNow(Date.now()), BONUS_RECHECK_MS);
    return () => clearInterval(timer);
  }, [activity]);
  return bonus;
}

/** The daily check-in: whether it is still open today, its reward, and running it with its toasts. */
export function useCheckin(): { available: boolean; reward: number; run: () => Promise<void> } {
  const { t, i18n } = useT();
  const { account } = useShellServices();
  const user = useServiceValue(account.subscribe, account.user);
  const [, setVersion] = useState(0);
  const now = new Date();
  const run = async () => {
    if (!account.checkin) return;
    try {
      const granted = await account.checkin();
      rememberCheckin(user, now);
      showToast('ok', t('shell:accountMenu.checkedIn', { amount: granted.toLocaleString(i18n.language) }));
      await account.refresh?.().catch(() => undefined);
    } catch (error) {
      if (isApiError(error) && error.code === -29) {
        rememberCheckin(user, now);
        showToast('info', t('shell:accountMenu.alreadyCheckedIn'));
      } else {
        showToast('danger', t('shell:accountMenu.checkinFailed'), {
          description: error instanceof Error ? error.message : String(error),
        });
      }
    }
    setVersion((v) => v + 1);
  };
  return {
    available: !!account.checkin && !checkedInToday(user, now),
    reward: account.checkinReward?.() ?? 0,
    run,
  };
}

export function AccountMenu({ trigger, testId }: { trigger?: ReactNode; testId?: string }) {
  const { t, i18n } = useT();
  const navigate = useNavigate();
  const { account, shareFeedback: shares } = useShellServices();
  const user = useServiceValue(account.subscribe, account.user);
  const share = useSyncExternalStore(shares.subscribe, shares.getState);
  const bonus = useRechargeBonus(user?.activity);
  const email = user?.email ?? '';
  const checkin = useCheckin();
  const settings = (tab?: string) =>
    void navigate({ to: '/settings' as never, ...(tab ? { search: { tab } as never } : {}) });

  const entries: MenuEntry[] = [
    {
      label: `${email} · ${t('shell:accountMenu.credits', { amount: (user?.tokens ?? 0).toLocaleString(i18n.language) })}`,
      testId: 'account-menu-account',
      onSelect: () => settings('account'),
    },
  ];
  if (account.openTopUp && account.canTopUp?.() !== false)
    entries.push({
      label: t('shell:accountMenu.topUp'),
      testId: 'account-menu-topup',
      ...(bonus !== null ? { badge: t('shell:accountMenu.bonus', { percent: bonus }) } : {}),
      onSelect: () => account.openTopUp?.(bonus !== null),
    });
  entries.push(
    { label: t('shell:accountMenu.usage'), testId: 'account-menu-usage', onSelect: () => settings('usage') },
    {
      label: t('shell:accountMenu.share'),
      testId: 'account-menu-share',
      ...(share.unseen > 0 ? { dot: t('shell:accountMenu.shareUnseen') } : {}),
      onSelect: () => settings('share'),
    },
    { kind: 'separator' },
  );
  if (checkin.available)
    entries.push({
      label: t('shell:accountMenu.checkin', { amount: checkin.reward.toLocaleString(i18n.language) }),
      testId: 'account-menu-checkin',
      onSelect: () => void checkin.run(),
    });
  entries.push(
    { label: t('shell:accountMenu.settings'), testId: 'account-menu-settings', onSelect: () => settings() },
    { kind: 'separator' },
    {
      label: t('shell:accountMenu.signOut'),
      danger: true,
      testId: 'account-menu-signout',
      onSelect: () => void account.logout(),
    },
  );

  return (
    <Menu
      label={t('shell:accountMenu.label')}
      testId={testId ?? 'account-menu'}
      align="start"
      trigger={
        trigger ?? (
          <span className="flex size-6 items-center justify-center rounded-full bg-[var(--qv-active)] text-xs font-semibold">
            {email ? email[0]!.toUpperCase() : '?'}
          </span>
        )
      }
      entries={entries}
    />
  );
}
