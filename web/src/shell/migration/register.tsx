/** Puts the import in the page: the wizard host beside every screen and its settings tab. */
import { useSyncExternalStore } from 'react';
import { hasNativeHost } from '../../core/host/nativeHost';
import { importWizardStore } from '../../migration/importWizardStore';
import { registerRootHost } from '../router';
import { useShellServices } from '../services';
import { registerSettingsSection, registerSettingsTab } from '../settings/settingsRegistry';
import { ImportSettingsSection } from './ImportSettingsSection';
import { ImportWizard } from './ImportWizard';

/** The wizard, wherever it was opened from. */
export function ImportWizardHost() {
  const state = useSyncExternalStore(importWizardStore.subscribe, importWizardStore.snapshot);
  const service = useShellServices().imports;
  if (!service) return null;
  return (
    <ImportWizard
      open={state.open}
      initialOrigin={state.origin}
      service={service}
      onClose={() => importWizardStore.close()}
    />
  );
}

registerRootHost({ id: 'import-wizard', component: ImportWizardHost });
registerSettingsTab({
  id: 'import',
  label: 'migration:settings.tab',
  order: 500,
  // Other tools' files are only reachable from the desktop app.
  visible: () => hasNativeHost(),
});
registerSettingsSection({ tab: 'import', id: 'import', order: 100, component: ImportSettingsSection });
