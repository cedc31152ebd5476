/** The settings tab "account": who is signed in, the balance, sign-out, and whether others may control this computer. */
import { useSyncExternalStore } from 'react';
import { uiStore } from '../../core/settings/uiStore';
import { useServiceValue, useShellServices } from '../useShellServices';
import { useT } from '../ui/useT';

const remoteAllowed = () => uiStore.getState().remoteControlEnabled;

export function AccountTab() {
  const { t, i18n } = useT();
  const { account } = useShellServices();
  const user = useServiceValue(account.subscribe, account.user);
  const allowRemote = useSyncExternalStore(uiStore.subscribe, remoteAllowed);
  return (
    <section data-testid="settings-account" className="flex flex-col gap-4">
      {user ? (
        <div className="flex flex-wrap items-center justify-between gap-2">
          <div>
            <div className="font-semibold" data-testid="settings-account-email">
              {user.email ?? '—'}
            </div>
            <div className="text-sm text-[var(--qv-muted)]" data-testid="settings-account-credits">
              {t('shell:accountMenu.credits', { amount: (user.tokens ?? 0).toLocaleString(i18n.language) })}
            </div>
          </div>
          <button
            type="button"
            className="qv-btn qv-btn-ghost"
            data-testid="settings-account-signout"
            onClick={() => void account.logout()}
          >
            {t('shell:accountMenu.signOut')}
          </button>
        </div>
      ) : (
        <p className="text-sm" data-testid="settings-account-signed-out">
          {t('shell:settings.account.signedOut')}
        </p>
      )}
      <label className="flex items-start gap-2 text-sm">
        <input
          type="checkbox"
          data-testid="settings-allow-remote"
          checked={allowRemote}
          onChange={(event) => uiStore.getState().setRemoteControlEnabled(event.target.checked)}
        />
        <span>
          <span className="font-medium">{t('shell:settings.account.allowRemote')}</span>
          <span className="block text-xs text-[var(--qv-muted)]">{t('shell:settings.account.allowRemoteHint')}</span>
        </span>
      </label>
    </section>
  );
}
