import { invoke } from '../invoke';

export function exitApp(code = 0): Promise<void> {
  return invoke('plugin:process|exit', { code });
}

export function relaunchApp(): Promise<void> {
  return invoke('plugin:process|restart', {});
}
