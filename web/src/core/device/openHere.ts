/**
 * Opening a file with this device's own apps: a file here directly (the share sheet on iOS), a
 * file of a controlled computer as a fetched copy.
 */
import { computerBridge, webRefusal, type ComputerBridge } from '../bridge/bridge';
import { callLocalNative, callOn } from '../host/callNative';
import type { ActiveComputer } from '../computer/activeComputer';
import { getCapabilities, hasNativeHost } from '../host/nativeHost';
import { t } from '../i18n/i18n';
import { dismissToast, showToast } from '../toast';
import { toBytes } from '../shell/plugins/http';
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

/** Fetches a file of the controlled computer (over `there`, its bridge) and opens the copy on this device. */
export async function openRemoteCopy(
  there: Pick<ComputerBridge, 'workspaceFileSize' | 'workspaceReadBytes'>,
  path: string,
): Promise<void> {
  const size = await there.workspaceFileSize(path);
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
    bytes = await there.workspaceReadBytes('', path);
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

type Invoker = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

interface FileOpener {
  open(path: string): unknown;
}

function openerError(code: string): Error {
  const known = ['NOT_FOUND', 'IS_DIR', 'OUTSIDE_ROOTS', 'NO_APP'];
  return new Error(
    known.includes(code) ? t(`files:bridge.opener.${code}`) : t('files:bridge.opener.other', { reason: code }),
  );
}

/** Opens a file of this computer with its default app (on iOS: the share sheet). */
export async function openLocalFile(path: string, invoke: Invoker = callLocalNative): Promise<void> {
  const opener = (globalThis as { QuorvikFileOpener?: FileOpener }).QuorvikFileOpener;
  if (opener && typeof opener.open === 'function') {
    const code = await opener.open(path);
    if (code) throw openerError(String(code));
    return;
  }
  if (getCapabilities().os === 'ios') {
    const bytes = toBytes(await invoke('workspace_read_bytes', { path }));
    const parts = path.split(/[\\/]/).filter(Boolean);
    await shareFileBytes(bytes, parts[parts.length - 1] || 'file');
    return;
  }
  await invoke('open_path', { path });
}

/**
 * Opens a file of `computer` (the active one, which holds the path) here: directly on this one, as
 * a copy fetched over its own commands from a controlled one.
 */
export async function openPath(computer: Pick<ActiveComputer, 'files' | 'native'>, path: string): Promise<void> {
  if (!hasNativeHost()) throw webRefusal('opening a local path');
  const { native } = computer;
  if (!computer.files.opensWithLocalApps) {
    await openRemoteCopy(
      computerBridge(() => native),
      path,
    );
    return;
  }
  await openLocalFile(path, (command, args) => callOn(native, command, args));
}
