export { runComputerUse, releaseScreenControl, endComputerTurn } from './tool';
export { computerSessionKey } from './state';
export * as computerNames from './names';
