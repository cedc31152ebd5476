import { invoke } from '../invoke';

export function relaunchApp(): Promise<void> {
  return invoke('plugin:process|restart', {});
}
