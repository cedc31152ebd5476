/** The session panel's narrow-window buttons: the remote devices and the notifications page. */
import { useState } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { useActiveComputer } from '../../view/services/ServicesProvider';
import { useNotifications } from '../notifications/NotificationList';
import { DeviceDialog } from '../remote/DeviceDialog';
import { useT } from '../ui/useT';

export function PanelRemoteButton() {
  const { t } = useT();
  // The label names the computer being controlled.
  const { device } = useActiveComputer();
  const [open, setOpen] = useState(false);
  const label = device
    ? t('shell:panelFooter.controlling', { device: device.name })
    : t('shell:panelFooter.remoteDevice');
  return (
    <>
      <button
        type="button"
        className={`qv-icon-btn ${device ? 'text-[var(--qv-brand)]' : ''}`}
        data-testid="panel-remote-button"
        aria-label={label}
        title={label}
        onClick={() => setOpen(true)}
      >
        <span aria-hidden>🖥</span>
      </button>
      <DeviceDialog open={open} onOpenChange={setOpen} />
    </>
  );
}

export function NotificationBellButton() {
  const { t } = useT();
  const navigate = useNavigate();
  const { items } = useNotifications();
  const unread = items.filter((item) => !item.read);
  const attention = unread.some((item) => item.category === 'attention');
  const label = unread.length
    ? t('notifications:bell.labelUnread', { count: unread.length })
    : t('notifications:bell.label');
  return (
    <button
      type="button"
      className="qv-icon-btn relative"
      data-testid="mobile-notification-bell"
      aria-label={label}
      title={label}
      onClick={() => void navigate({ to: '/notifications' as never })}
    >
      <span aria-hidden>🔔</span>
      {unread.length > 0 && (
        <span
          aria-hidden
          data-tone={attention ? 'attention' : 'brand'}
          className={`absolute top-0.5 right-0.5 size-2 rounded-full ${attention ? 'animate-pulse bg-amber-500' : 'bg-[var(--qv-brand)]'}`}
        />
      )}
    </button>
  );
}
