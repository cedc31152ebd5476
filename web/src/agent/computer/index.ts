export { runComputerUse, endComputerTurn } from './tool';

export * as computerNames from './names';
