export { runBrowserUse, runBrowserAction } from './tool';
export { normalizeBrowserUrl } from './url';
export {
  browserHeld,
  setBrowserHeld,
  setBrowserViewHeld,
  releaseBrowserView,
  browserViewHeld,
  waitWhileBrowserHeld,
  onBrowserHeldChange,
} from './hold';
export {
  requestExtensionSetup,
  subscribeExtensionSetup,
  answerExtensionSetup,
  currentExtensionSetup,
  type ExtensionSetupRequest,
} from './extensionSetup';
export { browserLive, browserHold } from './liveMethods';
