/** Who controls this computer now, with disconnect and block. */
import { showToast } from '../../core/toast';
import { useServices } from '../../view/services/ServicesProvider';
import { useT } from '../ui/useT';
import { PulseDot } from './PulseDot';
import { platformName } from './remoteFormat';
import { isControlled, isLegacyController, useClockTime, useControllers, useShortDuration } from './remoteHooks';

export function ControllersPanel({ className = '' }: { className?: string }) {
  const { t } = useT();
  const { executor } = useServices();
  const view = useControllers();
  const current = view.current;
  const legacy = isLegacyController(current);
  const since = useClockTime(current?.since);
  const duration = useShortDuration(current?.since);
  if (!isControlled(view)) return null;
  const name = current && !legacy && current.name ? current.name : t('remote:controllers.aDevice');
  const detail = current
    ? [
        legacy ? t('remote:controllers.legacy') : platformName(current.platform),
        t('remote:controllers.connectedAt', { time: since }),
        t('remote:controllers.soFar', { duration }),
      ].join(' · ')
    : t('remote:controllers.identifying');

  const disconnect = () => {
    executor.current()?.control.disconnectController();
    showToast('info', t('remote:controllers.disconnected', { name }));
  };
  const block = () => {
    if (!current) return;
    executor.current()?.control.blockController(current);
    showToast('info', t('remote:controllers.blocked', { name }));
  };

  return (
    <div
      data-testid="controllers-panel"
      className={`flex items-center gap-3 rounded-xl border border-[var(--qv-border)] p-3 ${className}`}
    >
      <PulseDot />
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium" data-testid="controllers-name">
          {name}
        </div>
        <div className="text-xs text-[var(--qv-muted)]" data-testid="controllers-detail">
          {detail}
        </div>
      </div>
      <button
        type="button"
        className="qv-btn qv-btn-outline text-xs"
        aria-label={t('remote:controllers.disconnectLabel', { name })}
        onClick={disconnect}
      >
        {t('remote:controllers.disconnect')}
      </button>
      {current && !legacy && (
        <button
          type="button"
          className="qv-btn qv-btn-danger text-xs"
          aria-label={t('remote:controllers.blockLabel', { name })}
          onClick={block}
        >
          {t('remote:controllers.block')}
        </button>
      )}
    </div>
  );
}
