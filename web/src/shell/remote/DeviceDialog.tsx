/**
 * Choosing the computer that runs conversations and tools: this device, the account's online
 * computers, connecting and leaving; while this computer is controlled, who controls it instead.
 */
import { useCallback, useEffect, useState } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { getCapabilities } from '../../core/host/nativeHost';
import { showToast } from '../../core/toast';
import { useRemoteMode, type DeviceInfo } from '../../remote/controller';
import { useServices } from '../../view/services/ServicesProvider';
import { relayErrorTextOf } from '../../remote/relay/errors';
import { useIsPhone } from '../../view/hooks/useFormFactor';
import { useUiStore } from '../../view/hooks/useUiStore';
import { Modal } from '../ui/Dialog';
import { useT } from '../ui/useT';
import { PhoneSheet } from '../phone/PhoneSheet';
import { ControllersPanel } from './ControllersPanel';
import { isVersionBehind, useLatestAppVersion } from './latestVersion';
import { PulseDot } from './PulseDot';
import { platformName } from './remoteFormat';
import { isControlled, syncProgressOf, useControllers } from './remoteHooks';
import { RemoteUpdatePanel } from './RemoteUpdatePanel';

export interface DeviceDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  mobilePresentation?: 'sheet' | 'tab-drawer';
}

export function deviceName(device: DeviceInfo): string {
  return device.name?.trim() || device.deviceId;
}

/** The online devices, with the controlled one first when the list lacks it. */
export function shownDevices(
  listed: readonly DeviceInfo[],
  current: { device: DeviceInfo; online: boolean } | undefined,
): DeviceInfo[] {
  if (!current || listed.some((d) => d.deviceId === current.device.deviceId)) return [...listed];
  return [{ ...current.device, online: current.online }, ...listed];
}

/** The online devices while the chooser is shown, read again on every device change. */
function useDeviceListing() {
  const { remoteMode } = useServices();
  const [devices, setDevices] = useState<DeviceInfo[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const list = useCallback(async () => {
    setLoading(true);
    try {
      setDevices(await remoteMode.listDevices());
      setError(null);
    } catch (failure) {
      setDevices([]);
      setError(failure instanceof Error && failure.message ? relayErrorTextOf(failure) : '');
    } finally {
      setLoading(false);
    }
  }, [remoteMode]);
  useEffect(() => {
    void list();
    return remoteMode.subscribeDeviceChanges(() => void list());
  }, [list, remoteMode]);
  return { devices, loading, error, list };
}

export function DeviceDialog({ open, onOpenChange, mobilePresentation = 'sheet' }: DeviceDialogProps) {
  const { t } = useT();
  const phone = useIsPhone();
  const controllers = useControllers();
  const remote = useRemoteMode(useServices().remoteMode);
  const local = remote.mode.kind === 'local';
  const showControllers = !phone && local && isControlled(controllers);
  const close = () => onOpenChange(false);
  if (!open) return null;

  const title = showControllers ? t('remote:devices.controlledTitle') : t('remote:devices.title');
  const body = showControllers ? (
    <>
      <p className="mb-3 flex items-start gap-2 text-xs text-[var(--qv-muted)]">
        <PulseDot className="mt-1" />
        {t('remote:devices.controlledDescription')}
      </p>
      <ControllersPanel />
    </>
  ) : (
    <DeviceChooser phone={phone} onClose={close} />
  );

  if (phone)
    return (
      <PhoneSheet
        open
        onClose={close}
        label={title}
        testId={mobilePresentation === 'tab-drawer' ? 'device-dialog-drawer' : 'device-dialog'}
      >
        <div className="px-4 pt-4 pb-4">
          <h2 className="mb-1 text-base font-semibold">{title}</h2>
          {body}
        </div>
      </PhoneSheet>
    );
  return (
    <Modal title={title} onClose={close} testId="device-dialog" width={460}>
      {body}
    </Modal>
  );
}

function DeviceChooser({ phone, onClose }: { phone: boolean; onClose: () => void }) {
  const { t } = useT();
  const navigate = useNavigate();
  const { remoteMode } = useServices();
  const remote = useRemoteMode(remoteMode);
  const { devices, loading, error, list } = useDeviceListing();
  const [connecting, setConnecting] = useState<string | null>(null);
  const currentId = remote.mode.kind === 'remote' ? remote.mode.deviceId : undefined;
  const shown = shownDevices(
    devices,
    remote.mode.kind === 'remote' ? { device: remote.mode.device, online: remote.peerOnline } : undefined,
  );
  const local = currentId === undefined;
  const os = getCapabilities().os;
  const thisDevice = phone
    ? t(os === 'ios' ? 'remote:devices.thisIPhone' : 'remote:devices.thisPhone')
    : t('remote:devices.thisComputer');

  const backHere = async () => {
    await remoteMode.leave().catch(() => undefined);
    if (phone) useUiStore.getState().setLastRemoteDeviceId(undefined);
    showToast('info', t(phone ? 'remote:devices.disconnectedPhone' : 'remote:devices.backHereDone'));
    onClose();
  };
  const connect = async (device: DeviceInfo) => {
    setConnecting(device.deviceId);
    try {
      await remoteMode.enter(device.deviceId);
      if (phone) useUiStore.getState().setLastRemoteDeviceId(device.deviceId);
      showToast('ok', t('remote:devices.connected', { name: deviceName(device) }), {
        description: t('remote:devices.connectedHint'),
      });
      onClose();
    } catch (failure) {
      const text = failure instanceof Error && failure.message ? relayErrorTextOf(failure) : '';
      showToast('danger', t('remote:devices.failed'), { description: text || t('remote:devices.maybeOffline') });
    } finally {
      setConnecting(null);
    }
  };

  return (
    <div data-testid="device-chooser">
      <p className="mb-3 text-xs text-[var(--qv-muted)]">
        {phone ? t('remote:devices.descriptionPhone') : t('remote:devices.description')}
      </p>
      <h3 className="pb-1 text-xs font-medium text-[var(--qv-muted)]">{t('remote:devices.thisDevice')}</h3>
      <div
        className={`flex items-center gap-2 rounded-xl p-3 ${local ? 'bg-[var(--qv-active)]' : ''}`}
        data-testid="device-row-local"
        aria-current={local ? 'true' : undefined}
      >
        <div className="min-w-0 flex-1">
          <div className="text-sm font-medium">{thisDevice}</div>
          <div className="text-xs text-[var(--qv-muted)]">
            {local
              ? t(phone ? 'remote:devices.localPhone' : 'remote:devices.local')
              : t(phone ? 'remote:devices.leavePhone' : 'remote:devices.leave')}
          </div>
        </div>
        {local ? (
          <span className="text-xs text-[var(--qv-muted)]">{t('remote:devices.current')}</span>
        ) : (
          <button type="button" className="qv-btn qv-btn-outline text-xs" onClick={() => void backHere()}>
            {t(phone ? 'remote:devices.disconnect' : 'remote:devices.backHere')}
          </button>
        )}
      </div>

      <div className="flex items-center gap-2 pt-3 pb-1">
        <h3 className="flex-1 text-xs font-medium text-[var(--qv-muted)]">
          {t('remote:devices.computers')} {shown.length > 0 ? shown.length : ''}
        </h3>
        <button
          type="button"
          className={`qv-icon-btn ${loading ? 'animate-spin' : ''}`}
          aria-label={t('remote:devices.refresh')}
          title={t('remote:devices.refresh')}
          disabled={loading || connecting !== null}
          onClick={() => void list()}
        >
          ↻
        </button>
      </div>
      {shown.length === 0 ? (
        <div className="py-4 text-center text-sm text-[var(--qv-muted)]" role="status" data-testid="device-list-empty">
          {loading ? (
            t('remote:devices.looking')
          ) : (
            <>
              <p>{t('remote:devices.none')}</p>
              <p className="mt-1 text-xs">
                {error !== null ? error || t('remote:devices.unreachable') : t('remote:devices.noneHint')}
              </p>
            </>
          )}
        </div>
      ) : (
        <ul className="flex flex-col gap-1" data-testid="device-list">
          {shown.map((device) => (
            <DeviceRow
              key={device.deviceId}
              device={device}
              current={device.deviceId === currentId}
              connecting={connecting}
              onConnect={() => void connect(device)}
            />
          ))}
        </ul>
      )}
      <p className="mt-3 text-xs text-[var(--qv-muted)]">{t('remote:devices.approvalNote')}</p>
      {!phone && (
        <button
          type="button"
          className="qv-btn qv-btn-ghost mt-2 text-xs"
          data-testid="device-dialog-connections"
          onClick={() => {
            onClose();
            void navigate({ to: '/settings' as never, search: { tab: 'connections' } as never });
          }}
        >
          {t('remote:devices.connections')}
        </button>
      )}
    </div>
  );
}

function DeviceRow({
  device,
  current,
  connecting,
  onConnect,
}: {
  device: DeviceInfo;
  current: boolean;
  connecting: string | null;
  onConnect: () => void;
}) {
  const { t } = useT();
  const remote = useRemoteMode(useServices().remoteMode);
  const latest = useLatestAppVersion(device.platform);
  const name = deviceName(device);
  const behind = !current && isVersionBehind(device.appVersion, latest);
  const sync = syncProgressOf(remote);
  const syncing =
    connecting === device.deviceId && sync.phase !== undefined && remote.phase?.deviceId === device.deviceId;
  return (
    <li
      className={`rounded-xl p-3 ${current ? 'bg-[var(--qv-active)]' : ''}`}
      data-testid={`device-row-${device.deviceId}`}
      aria-current={current ? 'true' : undefined}
    >
      <div className="flex items-center gap-2">
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-medium">{name}</div>
          <div className="text-xs text-[var(--qv-muted)]">
            {platformName(device.platform)}
            {device.appVersion ? ` · v${device.appVersion}` : ''}
            {behind && (
              <>
                {' · '}
                <span
                  className="text-amber-600 dark:text-amber-400"
                  title={t('remote:devices.latest', { version: latest })}
                  data-testid="device-update-mark"
                >
                  {t('remote:devices.update')}
                </span>
              </>
            )}
            {current && device.online === false ? ` ${t('remote:devices.offline')}` : ''}
          </div>
          {syncing && (
            <div className="mt-1 text-xs" data-testid="device-sync">
              {t('remote:devices.syncStep', { label: t(sync.label!), index: sync.index, total: sync.total })}
              <div className="mt-1 h-1 rounded bg-[var(--qv-border)]">
                <div
                  className="h-1 rounded bg-[var(--qv-brand)]"
                  style={{ width: `${(sync.index / Math.max(1, sync.total)) * 100}%` }}
                />
              </div>
            </div>
          )}
        </div>
        {current ? (
          <span className="text-xs text-[var(--qv-muted)]">{t('remote:devices.current')}</span>
        ) : (
          <button
            type="button"
            className="qv-btn qv-btn-brand text-xs"
            aria-label={t('remote:devices.connectLabel', { name })}
            disabled={connecting !== null}
            onClick={onConnect}
          >
            {connecting === device.deviceId ? (
              <span className="qv-spinner size-3" aria-hidden />
            ) : (
              t('remote:devices.connect')
            )}
          </button>
        )}
      </div>
      {current && remote.mode.kind === 'remote' && (
        <RemoteUpdatePanel device={remote.mode.device} latest={latest} peerOnline={remote.peerOnline} />
      )}
    </li>
  );
}
