/** The balance under the session list; it leads to the usage tab and warns when credits run low. */
import { Link } from '@tanstack/react-router';
import { formatCreditsCompact, isLowBalance } from '../account/creditFormat';
import { useServiceValue, useShellServices } from '../useShellServices';
import { useT } from '../ui/useT';

export function CreditsFooter() {
  const { t, i18n } = useT();
  const { account } = useShellServices();
  const user = useServiceValue(account.subscribe, account.user);
  const tokens = user?.tokens;
  if (typeof tokens !== 'number') return null;
  const low = isLowBalance(tokens);
  return (
    <Link
      to={'/settings' as never}
      search={{ tab: 'usage' } as never}
      data-testid="panel-credits"
      data-low={low ? 'true' : undefined}
      title={t('shell:account.balance', { amount: tokens.toLocaleString(i18n.language) })}
      className={`mx-2 mb-2 flex items-center gap-2 rounded-md border border-[var(--qv-border)] px-2 py-1.5 text-xs hover:bg-[var(--qv-hover)] ${low ? 'text-amber-600 dark:text-amber-400' : 'text-[var(--qv-muted)]'}`}
    >
      <span className="flex-1">
        {t('shell:panelFooter.credits', { amount: formatCreditsCompact(tokens, i18n.language) })}
      </span>
      {low && <span className="font-medium">{t('shell:account.lowBalance')}</span>}
    </Link>
  );
}
