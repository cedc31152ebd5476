/** The navigation rail's remote button: controlling another computer, controlled, or neither. */
import { useState } from 'react';
import { useRemoteMode } from '../../remote/controller';
import { useServices } from '../../view/services/ServicesProvider';
import { useT } from '../ui/useT';
import { DeviceDialog, deviceName } from './DeviceDialog';
import { PulseDot } from './PulseDot';
import { isControlled, isLegacyController, useControllers } from './remoteHooks';

export function RemoteRailButton({ variant = 'rail' }: { variant?: 'rail' | 'compact' }) {
  const { t } = useT();
  const remoteMode = useRemoteMode(useServices().remoteMode);
  const view = useControllers();
  const [open, setOpen] = useState(false);
  const remote = remoteMode.mode.kind === 'remote';
  const controlled = !remote && isControlled(view);
  const controller = view.current && !isLegacyController(view.current) ? view.current.name : '';
  const label =
    remoteMode.mode.kind === 'remote'
      ? t('remote:rail.remote', { name: deviceName(remoteMode.mode.device) })
      : controlled
        ? controller
          ? t('remote:rail.controlledBy', { name: controller })
          : t('remote:rail.controlled')
        : t('remote:rail.devices');
  const dialog = <DeviceDialog open={open} onOpenChange={setOpen} />;

  if (variant === 'compact' && controlled)
    return (
      <>
        <button
          type="button"
          data-testid="controlled-badge"
          aria-label={label}
          title={label}
          className="flex items-center gap-1 rounded-full bg-[var(--qv-active)] px-2 py-0.5 text-xs font-medium text-[var(--qv-brand)]"
          onClick={() => setOpen(true)}
        >
          <PulseDot />
          {t('remote:rail.badge')}
        </button>
        {dialog}
      </>
    );
  const lit = remote || controlled;
  return (
    <>
      <button
        type="button"
        data-testid="remote-rail-button"
        data-state={remote ? 'remote' : controlled ? 'controlled' : 'idle'}
        aria-label={label}
        title={label}
        className={`qv-icon-btn relative ${lit ? 'text-[var(--qv-brand)]' : ''}`}
        onClick={() => setOpen(true)}
      >
        {variant === 'rail' && lit && (
          <span aria-hidden className="absolute top-1 bottom-1 left-0 w-0.5 rounded bg-[var(--qv-brand)]" />
        )}
        <span aria-hidden>🖥</span>
        {remote && (
          <span
            aria-hidden
            className={
              variant === 'rail'
                ? 'absolute top-0.5 right-0.5 size-1.5 rounded-full bg-[var(--qv-brand)]'
                : 'absolute right-0.5 bottom-0.5 size-1.5 rounded-full bg-green-500'
            }
          />
        )}
        {controlled && <PulseDot className="absolute top-0.5 right-0.5" />}
      </button>
      {dialog}
    </>
  );
}

/** The compact "Controlled" pill, only while this computer is controlled from elsewhere. */
export function ControllersBadge() {
  const view = useControllers();
  const remote = useRemoteMode(useServices().remoteMode);
  if (remote.mode.kind === 'remote' || !isControlled(view)) return null;
  return <RemoteRailButton variant="compact" />;
}
