/** The bar shown while this window controls another computer: which one, its state, the way back. */
import { useState } from 'react';
import { showToast } from '../../core/toast';
import { useRemoteMode } from '../../remote/controller';
import { useServices } from '../../view/services/ServicesProvider';
import { useIsPhone } from '../../view/hooks/useFormFactor';
import { useT } from '../ui/useT';
import { DeviceDialog, deviceName } from './DeviceDialog';
import { syncProgressOf, useRemoteTransfers } from './remoteHooks';
import { formatTransferSize } from './remoteFormat';
import { transferTotals } from '../../remote/controller';

export function RemoteBanner() {
  const { t } = useT();
  const phone = useIsPhone();
  const { remoteMode } = useServices();
  const remote = useRemoteMode(remoteMode);
  const [open, setOpen] = useState(false);
  const transfers = useRemoteTransfers();
  if (phone || remote.mode.kind !== 'remote') return null;
  const moving = transferTotals(transfers);
  const name = deviceName(remote.mode.device);
  const online = remote.peerOnline;
  const sync = syncProgressOf(remote);
  const label = sync.label ? t(sync.label) : '';
  const main = sync.phase ? `${label}…` : online ? name : t('remote:banner.offline', { name });
  const spoken = sync.phase
    ? t('remote:banner.syncAria', { label, index: sync.index, total: sync.total })
    : online
      ? t('remote:banner.controlling', { name })
      : main;

  const backHere = async () => {
    await remoteMode.leave().catch(() => undefined);
    showToast('info', t('remote:devices.backHereDone'));
  };

  return (
    <div
      role="region"
      aria-label={t('remote:banner.region')}
      data-testid="remote-banner"
      data-online={online ? 'true' : 'false'}
      className={`relative flex items-center gap-2 px-3 py-1 text-xs text-white ${online ? 'bg-[var(--qv-brand)]' : 'bg-amber-600'}`}
    >
      <button
        type="button"
        className="min-w-0 flex-1 truncate text-left font-medium"
        title={t('remote:banner.switchDevice')}
        aria-label={spoken}
        data-testid="remote-banner-main"
        onClick={() => setOpen(true)}
      >
        {main}
      </button>
      {sync.phase ? (
        <span className="hidden opacity-80 sm:inline">
          {t('remote:banner.syncDetail', { name, index: sync.index, total: sync.total })}
        </span>
      ) : (
        online && <span className="hidden opacity-80 2xl:inline">{t('remote:banner.allHere')}</span>
      )}
      {transfers.length > 0 && (
        <span className="shrink-0 tabular-nums opacity-90" role="status" data-testid="remote-banner-transfer">
          {t('remote:banner.transfer', {
            count: transfers.length,
            done: formatTransferSize(moving.received),
            total: formatTransferSize(moving.total),
          })}
        </span>
      )}
      <button
        type="button"
        className="hidden rounded px-2 py-0.5 hover:bg-white/20 2xl:inline"
        onClick={() => setOpen(true)}
      >
        {t('remote:banner.switch')}
      </button>
      <button
        type="button"
        className="rounded px-2 py-0.5 hover:bg-white/20"
        title={t('remote:banner.backHereHint')}
        data-testid="remote-banner-leave"
        onClick={() => void backHere()}
      >
        {t('remote:banner.backHere')}
      </button>
      {!sync.phase && transfers.length > 0 && (
        <div
          role="progressbar"
          aria-label={t('remote:banner.transferring')}
          aria-valuenow={moving.received}
          aria-valuemin={0}
          aria-valuemax={moving.total}
          className="absolute right-0 bottom-0 left-0 h-0.5 bg-white/30"
        >
          <div
            className="h-0.5 bg-white"
            style={{ width: `${(moving.received / Math.max(1, moving.total)) * 100}%` }}
          />
        </div>
      )}
      {sync.phase && (
        <div
          role="progressbar"
          aria-label={t('remote:banner.syncing')}
          aria-valuenow={sync.index}
          aria-valuemin={0}
          aria-valuemax={sync.total}
          className="absolute right-0 bottom-0 left-0 h-0.5 bg-white/30"
        >
          <div className="h-0.5 bg-white" style={{ width: `${(sync.index / Math.max(1, sync.total)) * 100}%` }} />
        </div>
      )}
      <DeviceDialog open={open} onOpenChange={setOpen} />
    </div>
  );
}
