import { invoke } from '../invoke';

export function appVersion(): Promise<string> {
  return invoke('plugin:app|version', {});
}

/** Tells the shell that the page finished its quit work; the process then exits. */
export function acknowledgeQuit(): Promise<void> {
  return invoke('plugin:app|quit_ack', {});
}
