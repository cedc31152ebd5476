/** The title bar's Back and Forward, disabled when the router's history cannot go that way. */
import { useT } from '../ui/useT';
import { useHistoryButtons } from './shellHooks';

export function HistoryButtons({ testIdPrefix }: { testIdPrefix: string }) {
  const { t } = useT();
  const history = useHistoryButtons();
  return (
    <>
      <button
        type="button"
        className="qv-icon-btn"
        data-testid={`${testIdPrefix}-history-back`}
        aria-label={t('shell:shell.back')}
        title={t('shell:shell.back')}
        disabled={!history.canBack}
        onClick={history.back}
      >
        ←
      </button>
      <button
        type="button"
        className="qv-icon-btn"
        data-testid={`${testIdPrefix}-history-forward`}
        aria-label={t('shell:shell.forward')}
        title={t('shell:shell.forward')}
        disabled={!history.canForward}
        onClick={history.forward}
      >
        →
      </button>
    </>
  );
}
