/** Puts the browser's extension setup in the page: the dialog host and the settings section. */
import { registerRootHost } from '../router';
import { registerSettingsSection } from '../settings/settingsRegistry';
import { BrowserSection } from './BrowserSection';
import { ExtensionSetupHost } from './ExtensionSetupDialog';

registerRootHost({ id: 'browser-extension-setup', component: ExtensionSetupHost });
registerSettingsSection({ tab: 'models', id: 'browser', order: 250, component: BrowserSection });
