import { showToast } from '../../../core/toast';
import { t } from '../../../core/i18n/i18n';

/** Runs one store call; a failure becomes a danger toast with its message, else "{{action}} failed". */
export async function runPanelAction(action: string, call: () => Promise<unknown>): Promise<boolean> {
  try {
    await call();
    return true;
  } catch (error) {
    const message = error instanceof Error && error.message ? error.message : '';
    showToast('danger', message || t('workspaces:panel.actionFailed', { action }));
    return false;
  }
}
