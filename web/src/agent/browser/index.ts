export { runBrowserUse } from './tool';
export { BrowserMemory, hostRecipeBackend } from './recipes';

export { type ExtensionSetupRequest } from './extensionSetup';
