/** "GUI control": self-testing of the desktop-automation tool and the apps allowed for good. */
import { useUiStore } from '../../view/hooks/useUiStore';
import { useT } from '../ui/useT';
import { Row } from './Row';

export function GuiControlSection() {
  const { t } = useT();
  const allowSelf = useUiStore((s) => s.guiAllowSelf === true);
  const apps = useUiStore((s) => s.computerAlwaysApps) ?? [];
  const remove = (app: string) => {
    const state = useUiStore.getState();
    state.setComputerAlwaysApps((state.computerAlwaysApps ?? []).filter((a) => a !== app));
  };
  return (
    <section data-testid="settings-gui-control">
      <h3 className="text-sm font-semibold">{t('settings:guiControl.title')}</h3>
      <Row label={t('settings:guiControl.allowSelf')} hint={t('settings:guiControl.allowSelfHint')}>
        <input
          type="checkbox"
          role="switch"
          data-testid="settings-gui-allow-self"
          aria-label={t('settings:guiControl.allowSelf')}
          checked={allowSelf}
          onChange={(event) => useUiStore.getState().setGuiAllowSelf(event.target.checked)}
        />
      </Row>
      <Row label={t('settings:guiControl.alwaysApps')} hint={t('settings:guiControl.alwaysAppsHint')}>
        {apps.length === 0 ? (
          <span className="text-sm text-[var(--qv-muted)]" data-testid="settings-gui-apps-none">
            {t('settings:guiControl.none')}
          </span>
        ) : (
          <ul className="flex flex-wrap gap-2" data-testid="settings-gui-apps">
            {apps.map((app) => (
              <li key={app} className="qv-chip flex items-center gap-1" data-testid="settings-gui-app">
                <span className="qv-mono">{app}</span>
                <button
                  type="button"
                  className="qv-link-button"
                  aria-label={t('settings:guiControl.remove', { app })}
                  data-testid="settings-gui-app-remove"
                  onClick={() => remove(app)}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
      </Row>
    </section>
  );
}
