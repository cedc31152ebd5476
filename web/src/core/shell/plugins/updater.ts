import { listen } from '../events';
import { invoke } from '../invoke';

/** A newer version the update service offers; `rid` names it in later calls. */
export interface UpdateOffer {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

/** Download progress, as the store of updates reads it. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** Asks the update service; nothing when this is the newest version. */
export function checkForUpdate(headers?: [string, string][]): Promise<UpdateOffer | null> {
  return invoke<UpdateOffer | null>('plugin:updater|check', headers ? { headers } : {});
}

let progressChannel = 0;

/** Downloads, verifies and installs the offer; `onEvent` hears the download's progress. */
export async function downloadAndInstall(rid: number, onEvent?: (e: DownloadEvent) => void): Promise<void> {
  if (!onEvent) return invoke('plugin:updater|download_and_install', { rid });
  const name = `updater://progress/${++progressChannel}`;
  const stop = await listen<DownloadEvent>(name, ({ payload }) => onEvent(payload));
  try {
    await invoke('plugin:updater|download_and_install', { rid, onEvent: name });
  } finally {
    stop();
  }
}
