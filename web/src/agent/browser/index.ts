export { runBrowserUse } from './tool';

export { releaseBrowserView } from './hold';
export { type ExtensionSetupRequest } from './extensionSetup';
