/** Who controls this computer: the current controller, allowed and blocked devices, the connection log. */
import { useState, useSyncExternalStore } from 'react';
import { interfaceLocale } from '../../core/i18n/interfaceLocale';
import { defaultExecutorDeviceName, normalizeDeviceName } from '../../remote/executor/deviceNames';
import { getCapabilities } from '../../core/host/nativeHost';
import { uiStore } from '../../core/settings/uiStore';
import { useServiceValue, useShellServices } from '../useShellServices';
import { useServices } from '../../view/services/ServicesProvider';
import { useT } from '../ui/useT';
import { useConnectionLog, useControlView } from './useControl';

const NONE: never[] = [];

function when(at: number | undefined): string {
  return at ? new Date(at).toLocaleString(interfaceLocale()) : '—';
}

interface ListedDevice {
  deviceId: string;
  name: string;
  platform: string;
  at: number;
}

function DeviceList(props: {
  title: string;
  testId: string;
  devices: ListedDevice[];
  action: string;
  onAction(deviceId: string): void;
}) {
  const { t } = useT();
  return (
    <>
      <h4 className="mt-3 text-xs font-semibold uppercase text-[var(--qv-muted)]">{props.title}</h4>
      <ul data-testid={props.testId}>
        {props.devices.length === 0 && (
          <li className="text-xs text-[var(--qv-muted)]">{t('remote:control.noneListed')}</li>
        )}
        {props.devices.map((device) => (
          <li key={device.deviceId} className="flex items-center justify-between gap-2 py-1 text-sm">
            <span>
              {device.name} · {device.platform} · {when(device.at)}
            </span>
            <button type="button" className="qv-btn qv-btn-ghost" onClick={() => props.onAction(device.deviceId)}>
              {props.action}
            </button>
          </li>
        ))}
      </ul>
    </>
  );
}

const storedDeviceName = () => uiStore.getState().remoteDeviceName;

/** The name other devices list this computer under; stored normalised when the field is left. */
function DeviceNameField() {
  const { t } = useT();
  const { account } = useShellServices();
  const user = useServiceValue(account.subscribe, account.user);
  const stored = useSyncExternalStore(uiStore.subscribe, storedDeviceName);
  const [draft, setDraft] = useState<string | null>(null);
  const fallback = defaultExecutorDeviceName(user?.email, getCapabilities().os || 'linux');
  const save = () => {
    if (draft === null) return;
    uiStore.getState().setRemoteDeviceName(normalizeDeviceName(draft));
    setDraft(null);
  };
  return (
    <label className="flex flex-col gap-1 py-2 text-sm">
      {t('remote:control.deviceName')}
      <input
        className="qv-input"
        data-testid="remote-device-name"
        value={draft ?? stored}
        placeholder={fallback}
        onChange={(event) => setDraft(event.target.value)}
        onBlur={save}
        onKeyDown={(event) => {
          if (event.key === 'Enter') save();
        }}
      />
      <span className="text-xs text-[var(--qv-muted)]">{t('remote:control.deviceNameHint', { name: fallback })}</span>
    </label>
  );
}

export function RemoteControlSection() {
  const { t } = useT();
  const { executor } = useServices();
  const control = () => executor.current()?.control;
  const view = useControlView();
  const log = useConnectionLog();
  const allowed = useSyncExternalStore(uiStore.subscribe, () => uiStore.getState().allowedControllers ?? NONE);
  const blocked = useSyncExternalStore(uiStore.subscribe, () => uiStore.getState().blockedControllers ?? NONE);
  const current = view.current;
  return (
    <section data-testid="settings-remote-control">
      <h3 className="mb-1 text-sm font-semibold">{t('remote:control.title')}</h3>
      <DeviceNameField />
      <div className="flex flex-wrap items-center justify-between gap-2 py-2" data-testid="remote-control-current">
        <span className="text-sm">
          {current
            ? t('remote:control.current', { name: current.name, platform: current.platform })
            : t('remote:control.none')}
        </span>
        {current && (
          <span className="flex gap-2">
            <button
              type="button"
              className="qv-btn qv-btn-ghost"
              data-testid="remote-control-disconnect"
              onClick={() => control()?.disconnectController()}
            >
              {t('remote:control.disconnect')}
            </button>
            <button
              type="button"
              className="qv-btn qv-btn-danger"
              data-testid="remote-control-block"
              onClick={() => control()?.blockController(current)}
            >
              {t('remote:control.block')}
            </button>
          </span>
        )}
      </div>
      <DeviceList
        title={t('remote:control.allowed')}
        testId="remote-control-allowed"
        devices={allowed.map((d) => ({ ...d, at: d.allowedAt }))}
        action={t('remote:control.forget')}
        onAction={(deviceId) => control()?.forgetController(deviceId)}
      />
      <DeviceList
        title={t('remote:control.blocked')}
        testId="remote-control-blocked"
        devices={blocked.map((d) => ({ ...d, at: d.blockedAt }))}
        action={t('remote:control.unblock')}
        onAction={(deviceId) => control()?.unblockController(deviceId)}
      />
      <div className="mt-3 flex items-center justify-between">
        <h4 className="text-xs font-semibold uppercase text-[var(--qv-muted)]">{t('remote:control.log')}</h4>
        <button
          type="button"
          className="qv-btn qv-btn-ghost"
          data-testid="remote-control-log-clear"
          onClick={() => executor.current()?.log.clear()}
        >
          {t('remote:control.clear')}
        </button>
      </div>
      <ul data-testid="remote-control-log">
        {log.map((entry) => (
          <li key={entry.id} className="py-1 text-xs" data-end={entry.end ?? 'open'}>
            {entry.name || entry.deviceId || '—'} · {when(entry.connectedAt)} →{' '}
            {entry.end ? `${t(`remote:control.end.${entry.end}`)} ${when(entry.endedAt)}` : t('remote:control.open')}
            {entry.attempts && entry.attempts > 1
              ? ` (${t('remote:control.attempts', { count: entry.attempts })})`
              : ''}
          </li>
        ))}
      </ul>
    </section>
  );
}
