/** Puts the import in the page: the first-run prompt (which hosts the wizard) and its settings tab. */
import { hasNativeHost } from '../../core/host/nativeHost';
import { registerRootHost } from '../router';
import { registerSettingsSection, registerSettingsTab } from '../settings/settingsRegistry';
import { ImportSettingsSection } from './ImportSettingsSection';
import { MigrationPrompt } from './MigrationPrompt';

registerRootHost({ id: 'migration', component: MigrationPrompt });
registerSettingsTab({
  id: 'import',
  label: 'migration:settings.tab',
  order: 500,
  // Other tools' files are only reachable from the desktop app.
  visible: () => hasNativeHost(),
});
registerSettingsSection({ tab: 'import', id: 'import', order: 100, component: ImportSettingsSection });
