/**
 * Asks whether a device may control this computer. A device is served only after "Allow"; no
 * answer within two minutes counts as "Don't allow" (the control state's own timer). The window
 * comes forward for each new question, since the user may be away from it or have it minimised.
 */
import { useEffect } from 'react';
import { useServices } from '../../view/services/ServicesProvider';
import { showMainWindow } from '../tray/showWindow';
import { Modal } from '../ui/Dialog';
import { useT } from '../ui/useT';
import { useControlView } from './useControl';

export function ControllerApprovalDialog() {
  const { t } = useT();
  const { executor } = useServices();
  const { pending } = useControlView();
  const asking = pending ? `${pending.deviceId}:${pending.askedAt}` : '';
  useEffect(() => {
    if (asking) void showMainWindow().catch(() => undefined);
  }, [asking]);
  if (!pending) return null;
  const control = () => executor.current()?.control;
  return (
    <Modal
      title={t('remote:control.askTitle')}
      onClose={() => undefined}
      testId="remote-control-ask"
      role="alertdialog"
    >
      <p className="text-sm">{t('remote:control.askBody', { name: pending.name })}</p>
      <dl className="mt-2 grid grid-cols-[auto_1fr] gap-x-3 text-xs text-[var(--qv-muted)]">
        <dt>{t('remote:control.platform')}</dt>
        <dd data-testid="remote-control-ask-platform">{pending.platform || '—'}</dd>
        <dt>{t('remote:control.version')}</dt>
        <dd>{pending.appVersion || '—'}</dd>
        <dt>{t('remote:control.account')}</dt>
        <dd>{pending.account || '—'}</dd>
        <dt>{t('remote:control.deviceId')}</dt>
        <dd className="break-all">{pending.deviceId}</dd>
      </dl>
      {pending.keyChanged && (
        <p className="mt-2 text-xs text-[var(--qv-danger)]" data-testid="remote-control-ask-changed">
          {t('remote:control.keyChanged')}
        </p>
      )}
      <div className="mt-4 flex justify-end gap-2">
        <button
          type="button"
          className="qv-btn qv-btn-ghost"
          data-testid="remote-control-deny"
          onClick={() => control()?.denyPending()}
        >
          {t('remote:control.deny')}
        </button>
        <button
          type="button"
          className="qv-btn qv-btn-brand"
          data-testid="remote-control-allow"
          onClick={() => void control()?.allowPending()}
        >
          {t('remote:control.allow')}
        </button>
      </div>
    </Modal>
  );
}
