export { runComputerUse, endComputerTurn } from './tool';
export { ComputerMemory } from './state';

export * as computerNames from './names';
