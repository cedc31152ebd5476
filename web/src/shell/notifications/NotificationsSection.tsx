/** Settings › Notifications: the preferences the centre decides by, and a test through the pipeline. */
import { useEffect, useState } from 'react';
import { useServices } from '../../view/services/ServicesProvider';
import { prefValue, SYSTEM_MODES, type NotificationPrefs } from '../../agent/notify/notificationPrefs';
import { NOTIFICATION_CATEGORIES } from '../../agent/notify/notificationTypes';
import { useT } from '../ui/useT';

const SWITCHES = [
  'sound',
  'badge',
  'remoteInitiatedOnExecutor',
  'scheduler.success',
  'scheduler.failure',
  'taskEventsToSystem',
  'push.enabled',
  'push.includeContent',
];

/** The patch that sets one dotted path. */
function patchOf(path: string, value: unknown): Record<string, unknown> {
  const [head, leaf] = path.split('.');
  return leaf ? { [head!]: { [leaf]: value } } : { [head!]: value };
}

export function NotificationsSection() {
  const { t } = useT();
  const runtime = useServices().notifications;
  const [prefs, setPrefs] = useState<NotificationPrefs | null>(() => runtime.prefs.current());
  useEffect(() => runtime.prefs.subscribe(setPrefs), [runtime]);
  if (!prefs) return null;
  const set = (path: string, value: unknown) => runtime.prefs.update(patchOf(path, value));
  const toggle = (path: string) => (
    <label key={path} className="flex items-center gap-2 text-sm">
      <input
        type="checkbox"
        data-testid={`notify-pref-${path}`}
        checked={prefValue(prefs, path) === true}
        onChange={(e) => set(path, e.target.checked)}
      />
      {t(`notifications:pref.${path}`)}
    </label>
  );
  return (
    <section className="space-y-3" data-testid="notifications-settings">
      <h2 className="text-base font-semibold">{t('notifications:settings.title')}</h2>
      <div className="space-y-1">{NOTIFICATION_CATEGORIES.map((c) => toggle(`categories.${c}`))}</div>
      <label className="block text-sm">
        {t('notifications:pref.systemMode')}
        <select
          className="ml-2 rounded border border-[var(--qv-border)] bg-transparent px-2 py-1"
          value={prefs.systemMode}
          onChange={(e) => set('systemMode', e.target.value)}
        >
          {SYSTEM_MODES.map((mode) => (
            <option key={mode} value={mode}>
              {t(`notifications:systemMode.${mode}`)}
            </option>
          ))}
        </select>
      </label>
      {toggle('quietHours.enabled')}
      {prefs.quietHours.enabled && (
        <div className="flex gap-2 pl-6 text-sm">
          {(['start', 'end'] as const).map((end) => (
            <input
              key={end}
              type="time"
              aria-label={t(`notifications:pref.quietHours.${end}`)}
              className="rounded border border-[var(--qv-border)] bg-transparent px-2 py-1"
              value={prefs.quietHours[end]}
              onChange={(e) => set(`quietHours.${end}`, e.target.value)}
            />
          ))}
        </div>
      )}
      <div className="space-y-1">{SWITCHES.map(toggle)}</div>
      <button
        type="button"
        className="rounded border border-[var(--qv-border)] px-3 py-1 text-sm"
        onClick={() =>
          runtime.centre.post({
            kind: 'test',
            title: t('notifications:test.title'),
            body: t('notifications:test.body'),
            target: { route: '/notifications' },
            runId: String(Date.now()),
          })
        }
      >
        {t('notifications:settings.test')}
      </button>
    </section>
  );
}
