import { workspaceFileSize, workspaceReadBytes, openLocalFile } from '../bridge/bridge';
import { callLocalNative } from '../host/callNative';
import { getCapabilities, hasNativeHost } from '../host/nativeHost';
import { t } from '../i18n/i18n';
import { dismissToast, showToast } from '../toast';
import { appCacheDir } from '../shell/plugins/path';

export const REMOTE_OPEN_MAX_BYTES = 4 * 1024 * 1024;
export const REMOTE_OPEN_PROGRESS_BYTES = 256 * 1024;

export function fileNameOf(path: string): string {
  const parts = String(path ?? '')
    .split(/[\\/]/)
    .filter(Boolean);
  return (parts[parts.length - 1] || 'file').replace(/[<>:"/\\|?*\u0000-\u001f]/g, '_');
}

export function formatBytes(bytes: number): string {
  return bytes < 1024 * 1024 ? `${(bytes / 1024).toFixed(1)} KB` : `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

function download(bytes: Uint8Array, name: string): void {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart]));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 2000);
}

export async function shareFileBytes(bytes: Uint8Array, name: string): Promise<void> {
  const file = new File([bytes as BlobPart], name);
  const nav = navigator as Navigator & { canShare?: (data: ShareData) => boolean };
  if (typeof nav.share !== 'function' || !nav.canShare?.({ files: [file] }))
    throw new Error(t('files:bridge.remoteOpenNoShare'));
  try {
    await nav.share({ files: [file] });
  } catch (error) {
    if (error instanceof DOMException && error.name === 'AbortError') return;
    if (error instanceof DOMException && error.name === 'NotAllowedError') {
      showToast('info', t('files:bridge.remoteOpenReady', { name }), {
        actions: [{ label: t('files:bridge.remoteOpenShare'), onClick: () => void shareFileBytes(bytes, name) }],
      });
      return;
    }
    throw error;
  }
}

/** Fetches a file of the controlled computer and opens the copy on this device. */
export async function openRemoteCopy(path: string): Promise<void> {
  const size = await workspaceFileSize(path);
  if (size > REMOTE_OPEN_MAX_BYTES) {
    throw new Error(
      t('files:bridge.remoteOpenTooLarge', { size: formatBytes(size), limit: formatBytes(REMOTE_OPEN_MAX_BYTES) }),
    );
  }
  const name = fileNameOf(path);
  const key = `remote-open:${path}`;
  const progress =
    size > REMOTE_OPEN_PROGRESS_BYTES
      ? showToast('info', t('files:bridge.remoteOpenFetching', { name }), { key, duration: 30000 })
      : undefined;
  let bytes: Uint8Array;
  try {
    bytes = await workspaceReadBytes('', path);
  } finally {
    if (progress !== undefined) dismissToast(progress);
  }
  if (!hasNativeHost()) {
    download(bytes, name);
    return;
  }
  if (getCapabilities().os === 'ios') {
    await shareFileBytes(bytes, name);
    return;
  }
  const cache = await appCacheDir();
  const separator = cache.includes('\\') && !cache.includes('/') ? '\\' : '/';
  const target = `${cache.replace(/[\\/]+$/, '')}${separator}remote-open${separator}${name}`;
  await callLocalNative('workspace_write_bytes', { path: target, contents: Array.from(bytes) });
  await openLocalFile(target, callLocalNative);
}
