/** The controlled computer's version and, when it can, its update from here. */
import { useEffect, useRef } from 'react';
import { Trans } from 'react-i18next';
import { i18n } from '../../core/i18n/i18n';
import type { DeviceInfo } from '../../remote/controller';
import { useT } from '../ui/useT';
import { isVersionBehind } from './latestVersion';
import { formatTransferSize } from './remoteFormat';
import { useNow, useRemoteUpdate } from './remoteHooks';
import { REMOTE_UPDATE_MIN_VERSION, supportsRemoteUpdate } from '../../remote/controller/remoteUpdate';
import { useServices } from '../../view/services/ServicesProvider';

const marks = {
  v: <strong className="font-semibold" />,
  muted: <span className="text-[var(--qv-muted)]" />,
};

function Rich({ k, values }: { k: string; values: Record<string, unknown> }) {
  return <Trans i18n={i18n} i18nKey={k} values={values} components={marks} />;
}

export function RemoteUpdatePanel({
  device,
  latest,
  peerOnline,
}: {
  device: DeviceInfo;
  latest: string | undefined;
  peerOnline: boolean;
}) {
  const { t } = useT();
  const supported = supportsRemoteUpdate(device);
  const updates = useServices().remoteUpdates;
  const state = useRemoteUpdate(device.deviceId);
  const current = device.appVersion ?? '';
  const checkedFor = useRef<string | undefined>(undefined);
  const now = useNow(state.phase === 'restarting');

  // One automatic check per device (and after each reset), once it is online and nothing else runs.
  useEffect(() => {
    if (!supported || !peerOnline || state.phase !== 'idle' || state.deviceId !== device.deviceId) return;
    const key = `${device.deviceId}:${state.token}`;
    if (checkedFor.current === key) return;
    checkedFor.current = key;
    void updates.check();
  }, [supported, peerOnline, state.phase, state.deviceId, state.token, device.deviceId, updates]);

  const row = (body: React.ReactNode, actions?: React.ReactNode, tone = '') => (
    <div
      data-testid="remote-update-panel"
      data-phase={supported ? state.phase : 'not-supported'}
      className="mt-2 rounded-lg border border-[var(--qv-border)] p-2 text-xs"
    >
      <div className={`flex items-center gap-2 ${tone}`}>
        <div className="min-w-0 flex-1">{body}</div>
        {actions}
      </div>
    </div>
  );
  const button = (label: string, onClick: () => void, options: { disabled?: boolean; primary?: boolean } = {}) => (
    <button
      type="button"
      className={`qv-btn ${options.primary ? 'qv-btn-brand' : 'qv-btn-outline'} text-xs`}
      disabled={options.disabled}
      onClick={onClick}
    >
      {label}
    </button>
  );

  if (!supported) {
    const values = { latest, current, min: REMOTE_UPDATE_MIN_VERSION };
    return row(
      isVersionBehind(current, latest)
        ? t('remote:update.behindUnsupported', values)
        : t('remote:update.unsupported', values),
    );
  }

  switch (state.phase) {
    case 'idle':
    case 'checking':
      return row(
        <span className="flex items-center gap-2">
          <span className="qv-spinner size-3" aria-hidden />
          {t('remote:update.checking', { version: current })}
        </span>,
      );
    case 'unsupported':
      return row(state.message);
    case 'none':
      return row(
        t('remote:update.upToDate', { version: state.current || current }),
        button(t('remote:update.checkAgain'), () => void updates.check()),
      );
    case 'available':
      return (
        <div
          data-testid="remote-update-panel"
          data-phase="available"
          className="mt-2 rounded-lg border border-[var(--qv-border)] p-2 text-xs"
        >
          <div className="flex items-center gap-2">
            <div className="min-w-0 flex-1">
              <Rich
                k="remote:update.available"
                values={{ version: state.info.version, current: state.current || current }}
              />
            </div>
            {button(t('remote:update.install'), () => void updates.install({ autoRestart: true }), {
              disabled: !peerOnline,
              primary: true,
            })}
          </div>
          {state.info.notes && (
            <pre className="mt-2 max-h-32 overflow-auto whitespace-pre-wrap text-[var(--qv-muted)]">
              {state.info.notes}
            </pre>
          )}
          <p className="mt-2 text-[var(--qv-muted)]">{t('remote:update.installNote')}</p>
        </div>
      );
    case 'downloading': {
      const percent = state.total > 0 ? Math.min(100, Math.round((state.downloaded / state.total) * 100)) : undefined;
      return row(
        <>
          <div>
            {t('remote:update.downloading', { version: state.version })}{' '}
            <span className="text-[var(--qv-muted)]">
              {formatTransferSize(state.downloaded)}
              {state.total > 0 ? ` / ${formatTransferSize(state.total)}` : ''}
            </span>
          </div>
          {percent !== undefined && (
            <div
              role="progressbar"
              aria-label={t('remote:update.downloadedPercent', { percent })}
              aria-valuenow={percent}
              aria-valuemin={0}
              aria-valuemax={100}
              className="mt-1 h-1 rounded bg-[var(--qv-border)]"
            >
              <div className="h-1 rounded bg-[var(--qv-brand)]" style={{ width: `${percent}%` }} />
            </div>
          )}
        </>,
      );
    }
    case 'installing':
      return row(t('remote:update.installing', { version: state.version }));
    case 'ready': {
      const key = state.blocked ? 'remote:update.busyBlocked' : 'remote:update.busy';
      return row(
        <>
          <Rich k="remote:update.ready" values={{ version: state.version }} />
          {state.restart.mode === 'none' ? (
            <p className="text-[var(--qv-muted)]">{state.restart.hint || t('remote:update.noRestart')}</p>
          ) : (
            state.busy > 0 && <p className="text-amber-600 dark:text-amber-400">{t(key, { count: state.busy })}</p>
          )}
        </>,
        state.restart.mode === 'none'
          ? undefined
          : state.busy > 0
            ? button(t('remote:update.restartAnyway'), () => void updates.restart({ force: true }))
            : button(t('remote:update.restartNow'), () => void updates.restart({ force: false }), {
                primary: true,
              }),
      );
    }
    case 'restarting': {
      const seconds = Math.max(0, Math.floor((now - state.since) / 1000));
      return row(
        <span className="flex items-center gap-2">
          <span className="qv-spinner size-3" aria-hidden />
          {state.version
            ? t('remote:update.restarting', { version: state.version })
            : t('remote:update.restartingNoVersion')}{' '}
          {t('remote:update.seconds', { count: seconds })}
        </span>,
      );
    }
    case 'done':
      return row(
        <Rich
          k={state.version === state.from ? 'remote:update.doneSame' : 'remote:update.done'}
          values={{ version: state.version }}
        />,
        button(t('remote:update.ok'), () => updates.reset()),
      );
    case 'error':
      return row(
        <span className="text-red-600 dark:text-red-400">{state.message}</span>,
        button(t('remote:update.retry'), () => {
          updates.reset();
          void updates.check();
        }),
      );
  }
}
