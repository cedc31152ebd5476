import { invoke } from '../invoke';

export type BaseDirectory = 'home' | 'appData' | 'appCache' | 'appLog' | 'temp' | 'download' | 'document' | 'picture';

/** Absolute path of a well-known folder. */
export function resolveDirectory(directory: BaseDirectory): Promise<string> {
  return invoke('plugin:path|resolve_directory', { directory });
}

export const appCacheDir = () => resolveDirectory('appCache');
export const homeDir = () => resolveDirectory('home');
