/**
 * Puts the browser in the page: the extension setup dialog host, the live view's floating panel, the
 * settings section, and the live-view pair a controlling device calls.
 */
import { browserHold, browserLive } from '../../agent/browser/liveMethods';
import { registerHostMethod } from '../../remote/executor/hostMethods';
import { registerRootHost } from '../router';
import { registerSettingsSection } from '../settings/settingsRegistry';
import { BrowserLiveHost } from './BrowserLivePanel';
import { BrowserSection } from './BrowserSection';
import { ExtensionSetupHost } from './ExtensionSetupDialog';

registerRootHost({ id: 'browser-extension-setup', component: ExtensionSetupHost });
registerRootHost({ id: 'browser-live', component: BrowserLiveHost });
registerSettingsSection({ tab: 'models', id: 'browser', order: 250, component: BrowserSection });
registerHostMethod('browser.live', (args) => browserLive(args));
registerHostMethod('browser.hold', (args) => browserHold(args));
