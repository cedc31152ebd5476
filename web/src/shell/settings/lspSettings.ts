/** Puts the language servers in the settings page and has the device's approvals sent with every call. */
import { hasNativeHost } from '../../core/host/nativeHost';
import { LspSection } from './LspSection';
import { lspTrust } from './lspTrust';
import { registerSettingsSection, registerSettingsTab } from './settingsRegistry';

registerSettingsTab({
  id: 'lsp',
  label: 'lsp:label',
  description: 'lsp:sectionDescription',
  group: 'settings:groups.dataSupport',
  order: 450,
  visible: () => hasNativeHost(),
});
registerSettingsSection({ tab: 'lsp', id: 'lsp', order: 100, component: LspSection });

// The bridge reads the approvals through the composition root; here they are only loaded.
if (hasNativeHost()) void lspTrust.load();
