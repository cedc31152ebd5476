/** The remote devices list in sheet form: this phone, the account's online computers, connecting. */
import { useState } from 'react';
import { getCapabilities } from '../../core/host/nativeHost';
import { showToast } from '../../core/toast';
import { enterRemoteMode, leaveRemoteMode, useRemoteMode } from '../../remote/controller';
import { useUiStore } from '../../view/hooks/useUiStore';
import { useT } from '../ui/useT';
import { PhoneSheet } from './PhoneSheet';
import type { PhoneDevice, RemoteDeviceList } from './remoteDeviceList';
import { connectionFailed, devicePlatformName } from './useLocationChoice';

export function PhoneDevicesSheet({
  open,
  onClose,
  devices,
  loading,
  list,
}: {
  open: boolean;
  onClose: () => void;
  devices: readonly PhoneDevice[] | null;
  loading: boolean;
  list: RemoteDeviceList;
}) {
  const { t } = useT();
  const remote = useRemoteMode();
  const [connecting, setConnecting] = useState<string | null>(null);
  const currentId = remote.mode.kind === 'remote' ? remote.mode.deviceId : undefined;
  const shown = (devices ?? []).filter((d) => d.online || d.deviceId === currentId);
  if (remote.mode.kind === 'remote' && !shown.some((d) => d.deviceId === currentId)) {
    const device = remote.mode.device;
    shown.unshift({
      deviceId: device.deviceId,
      name: device.name?.trim() || device.deviceId,
      online: remote.peerOnline,
      platform: typeof device.platform === 'string' ? device.platform : '',
    });
  }
  const ios = getCapabilities().os === 'ios';
  const local = currentId === undefined;

  const close = () => {
    onClose();
    list.sheetClosed();
  };
  const backHere = async () => {
    await leaveRemoteMode().catch(() => undefined);
    useUiStore.getState().setLastRemoteDeviceId(undefined);
    showToast('info', t('phone:devices.disconnected'));
    close();
  };
  const connect = async (device: PhoneDevice) => {
    setConnecting(device.deviceId);
    try {
      await enterRemoteMode(device.deviceId);
      useUiStore.getState().setLastRemoteDeviceId(device.deviceId);
      showToast('ok', t('phone:devices.connected', { name: device.name }), {
        description: t('phone:devices.connectedHint'),
      });
      close();
    } catch (error) {
      connectionFailed(error);
    } finally {
      setConnecting(null);
    }
  };

  return (
    <PhoneSheet open={open} onClose={close} label={t('phone:devices.title')} testId="phone-devices-sheet">
      <div className="flex items-start gap-2 px-4 pt-4">
        <div className="min-w-0 flex-1">
          <h2 className="text-base font-semibold">{t('phone:devices.title')}</h2>
          <p className="mt-1 text-xs text-[var(--qv-muted)]">{t('phone:devices.description')}</p>
        </div>
        <button type="button" className="qv-icon-btn" aria-label={t('phone:devices.close')} onClick={close}>
          ×
        </button>
      </div>
      <section className="px-4 pt-3">
        <h3 className="pb-1 text-xs font-medium text-[var(--qv-muted)]">{t('phone:devices.thisDevice')}</h3>
        <div className={`flex items-center gap-2 rounded-xl p-3 ${local ? 'bg-[var(--qv-active)]' : ''}`}>
          <div className="min-w-0 flex-1">
            <div className="text-sm font-medium">{t(ios ? 'phone:devices.thisIPhone' : 'phone:devices.thisPhone')}</div>
            <div className="text-xs text-[var(--qv-muted)]">
              {t(local ? 'phone:devices.localActive' : 'phone:devices.localIdle')}
            </div>
          </div>
          {local ? (
            <span className="text-xs text-[var(--qv-muted)]">{t('phone:devices.current')}</span>
          ) : (
            <button type="button" className="qv-btn qv-btn-outline text-xs" onClick={() => void backHere()}>
              {t('phone:devices.disconnect')}
            </button>
          )}
        </div>
      </section>
      <section className="px-4 pt-3 pb-2">
        <div className="flex items-center gap-2 pb-1">
          <h3 className="flex-1 text-xs font-medium text-[var(--qv-muted)]">
            {t('phone:devices.computers')} {shown.length > 0 ? shown.length : ''}
          </h3>
          <button
            type="button"
            className={`qv-icon-btn ${loading ? 'animate-spin' : ''}`}
            aria-label={t('phone:devices.refresh')}
            title={t('phone:devices.refresh')}
            disabled={loading || connecting !== null}
            onClick={() => void list.refresh()}
          >
            ↻
          </button>
        </div>
        {shown.length === 0 ? (
          <div className="py-4 text-center text-sm text-[var(--qv-muted)]" role="status">
            {loading || devices === null ? (
              t('phone:devices.looking')
            ) : (
              <>
                <p>{t('phone:devices.none')}</p>
                <p className="mt-1 text-xs">{t('phone:devices.noneHint')}</p>
              </>
            )}
          </div>
        ) : (
          <ul className="flex flex-col gap-1" data-testid="phone-device-list">
            {shown.map((device) => {
              const current = device.deviceId === currentId;
              return (
                <li
                  key={device.deviceId}
                  className={`flex items-center gap-2 rounded-xl p-3 ${current ? 'bg-[var(--qv-active)]' : ''}`}
                >
                  <div className="min-w-0 flex-1">
                    <div className="truncate text-sm font-medium">{device.name}</div>
                    <div className="text-xs text-[var(--qv-muted)]">
                      {devicePlatformName(device.platform)}
                      {current && !device.online ? ` ${t('phone:devices.offlineSuffix')}` : ''}
                    </div>
                  </div>
                  {current ? (
                    <span className="text-xs text-[var(--qv-muted)]">{t('phone:devices.current')}</span>
                  ) : (
                    <button
                      type="button"
                      className="qv-btn qv-btn-primary text-xs"
                      aria-label={t('phone:devices.connectLabel', { name: device.name })}
                      disabled={connecting !== null}
                      onClick={() => void connect(device)}
                    >
                      {connecting === device.deviceId ? '…' : t('phone:devices.connect')}
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </section>
      <p className="px-4 pb-4 text-xs text-[var(--qv-muted)]">{t('phone:devices.approvalNote')}</p>
    </PhoneSheet>
  );
}
