/**
 * The "System" section's launch-at-login switch. It shows the state the system holds: read at
 * mount, followed through "autostart-changed" (the tray's check item changes it too), and read
 * back after every change.
 */
import { useEffect, useState } from 'react';
import { callLocalNative } from '../../core/host/callNative';
import { listen } from '../../core/shell';
import { showToast } from '../ui/toast';
import { useT } from '../ui/useT';
import { Row } from './Row';

/** The three calls the switch makes; tests give their own. */
export interface AutostartApi {
  status(): Promise<boolean>;
  set(enabled: boolean): Promise<boolean>;
  listen(handler: (enabled: boolean) => void): Promise<() => void>;
}

export const nativeAutostart: AutostartApi = {
  status: () => callLocalNative<boolean>('autostart_status'),
  set: (enabled) => callLocalNative<boolean>('autostart_set', { enabled }),
  listen: (handler) => listen<boolean>('autostart-changed', ({ payload }) => handler(payload === true)),
};

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function AutostartSection({ api = nativeAutostart, onSaved }: { api?: AutostartApi; onSaved?: () => void }) {
  const { t } = useT();
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [changing, setChanging] = useState(false);

  useEffect(() => {
    let live = true;
    api
      .status()
      .catch(() => false)
      .then((on) => live && setEnabled(on));
    let off: (() => void) | null = null;
    void api.listen((on) => live && setEnabled(on)).then((stop) => (live ? (off = stop) : stop()));
    return () => {
      live = false;
      off?.();
    };
  }, [api]);

  const flip = async (wanted: boolean) => {
    setChanging(true);
    try {
      const now = await api.set(wanted);
      setEnabled(now);
      if (now === wanted) (onSaved ?? (() => showToast('ok', t('settings:saved'))))();
      else
        showToast(
          'danger',
          t(wanted ? 'settings:toast.autostartEnableFailed' : 'settings:toast.autostartDisableFailed'),
          {
            description: t('settings:toast.autostartRejected'),
          },
        );
    } catch (error) {
      showToast('danger', t('settings:toast.autostartChangeFailed'), { description: messageOf(error) });
      setEnabled(await api.status().catch(() => false));
    } finally {
      setChanging(false);
    }
  };

  return (
    <Row label={t('settings:system.autostart.label')} hint={t('settings:system.autostart.hint')}>
      <input
        type="checkbox"
        role="switch"
        data-testid="settings-autostart"
        aria-label={t('settings:system.autostart.label')}
        checked={enabled === true}
        disabled={enabled === null || changing}
        onChange={(event) => void flip(event.target.checked)}
      />
    </Row>
  );
}
