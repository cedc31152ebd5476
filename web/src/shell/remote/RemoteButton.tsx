/** The header and phone tab-bar button to the remote devices: which computer runs things now. */
import { Monitor } from 'lucide-react';
import { useState } from 'react';
import { useRemoteMode } from '../../remote/controller';
import { useServices } from '../../view/services/ServicesProvider';
import { useT } from '../ui/useT';
import { DeviceDialog, deviceName } from './DeviceDialog';
import { syncProgressOf } from './remoteHooks';

export function RemoteButton({ variant = 'chip' }: { variant?: 'chip' | 'tab' }) {
  const { t } = useT();
  const remote = useRemoteMode(useServices().remoteMode);
  const [open, setOpen] = useState(false);
  const sync = syncProgressOf(remote);
  const name = remote.mode.kind === 'remote' ? deviceName(remote.mode.device) : (sync.deviceName ?? '');
  const state = remote.mode.kind === 'local' ? 'local' : remote.peerOnline ? 'online' : 'offline';
  const phaseText = sync.label ? t(sync.label) : '';
  const label = sync.phase
    ? name
      ? t('remote:button.syncNamed', { label: phaseText, name })
      : phaseText
    : state === 'offline'
      ? t('remote:button.offline', { name })
      : state === 'online'
        ? t('remote:button.controlling', { name })
        : t('remote:button.connect');
  return (
    <>
      <button
        type="button"
        data-testid="remote-button"
        data-remote={state}
        aria-label={label}
        title={label}
        className={variant === 'tab' ? 'flex flex-col items-center gap-0.5 text-xs' : 'qv-icon-btn relative'}
        onClick={() => setOpen(true)}
      >
        <span aria-hidden className={`relative ${sync.phase ? 'inline-block animate-spin' : ''}`}>
          <Monitor size={16} />
        </span>
        {state !== 'local' && (
          <span
            aria-hidden
            className={`absolute right-0.5 bottom-0.5 size-1.5 rounded-full ${state === 'online' ? 'bg-green-500' : 'bg-amber-500'}`}
          />
        )}
        {variant === 'tab' && <span>{t('remote:button.tab')}</span>}
      </button>
      <DeviceDialog
        open={open}
        onOpenChange={setOpen}
        mobilePresentation={variant === 'tab' ? 'tab-drawer' : 'sheet'}
      />
    </>
  );
}
