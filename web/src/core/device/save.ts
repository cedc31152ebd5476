import { callLocalNative } from '../host/callNative';
import { getCapabilities, hasNativeHost } from '../host/nativeHost';
import { writeClipboardImage } from '../shell/plugins/clipboard';
import { saveDialog } from '../shell/plugins/dialog';

export type SaveOutcome =
  { kind: 'downloaded' } | { kind: 'shared' } | { kind: 'cancelled' } | { kind: 'saved'; path: string };

const ANDROID_PICTURES = '/storage/emulated/0/Pictures/Quorvik';

function ua(): string {
  return typeof navigator === 'undefined' ? '' : navigator.userAgent;
}

/** The extension part: from the last dot, unless that dot starts the name. */
export function splitExtension(name: string): [string, string] {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
}

function join(folder: string, name: string): string {
  const separator = folder.includes('\\') && !folder.includes('/') ? '\\' : '/';
  return `${folder.replace(/[\\/]+$/, '')}${separator}${name}`;
}

async function missing(path: string): Promise<boolean> {
  try {
    await callLocalNative('workspace_file_size', { path });
    return false;
  } catch {
    return true;
  }
}

/** The name itself, then name-1 … name-49 before the extension, else a time-stamped name. */
export async function freeName(
  folder: string,
  name: string,
  exists?: (path: string) => Promise<boolean>,
): Promise<string> {
  const isMissing = exists ? async (p: string) => !(await exists(p)) : missing;
  const [stem, ext] = splitExtension(name);
  if (await isMissing(join(folder, name))) return join(folder, name);
  for (let i = 1; i <= 49; i++) {
    const candidate = join(folder, `${stem}-${i}${ext}`);
    if (await isMissing(candidate)) return candidate;
  }
  return join(folder, `${stem}-${Date.now()}${ext}`);
}

function download(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 4000);
}

/** Blob bytes; FileReader where a Blob has no arrayBuffer (older web views). */
export async function blobBytes(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === 'function') return new Uint8Array(await blob.arrayBuffer());
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

async function writeBytes(path: string, blob: Blob): Promise<void> {
  const bytes = await blobBytes(blob);
  await callLocalNative('workspace_write_bytes', { path, contents: Array.from(bytes) });
}

export async function shareImage(blob: Blob, name: string, text?: string): Promise<true | false | 'cancelled'> {
  const file = new File([blob], name, { type: blob.type || 'image/png' });
  const nav = navigator as Navigator & { canShare?: (data: ShareData) => boolean };
  const data: ShareData = { files: [file] };
  if (text) data.text = text;
  if (typeof nav.share !== 'function' || !nav.canShare?.(data)) return false;
  try {
    await nav.share(data);
    return true;
  } catch (error) {
    return error instanceof DOMException && error.name === 'AbortError' ? 'cancelled' : false;
  }
}

export async function saveImage(blob: Blob, fileName: string): Promise<SaveOutcome> {
  if (!hasNativeHost()) {
    download(blob, fileName);
    return { kind: 'downloaded' };
  }
  const caps = getCapabilities();
  if (caps.os === 'ios') {
    const shared = await shareImage(blob, fileName);
    if (shared === true) return { kind: 'shared' };
    if (shared === 'cancelled') return { kind: 'cancelled' };
  }
  if (caps.family === 'desktop') {
    const ext = splitExtension(fileName)[1].slice(1) || 'png';
    const path = await saveDialog({ defaultPath: fileName, filters: [{ name: ext.toUpperCase(), extensions: [ext] }] });
    if (!path) return { kind: 'cancelled' };
    await writeBytes(path, blob);
    return { kind: 'saved', path };
  }
  if (/android/i.test(ua())) {
    try {
      const path = await freeName(ANDROID_PICTURES, fileName);
      await writeBytes(path, blob);
      return { kind: 'saved', path };
    } catch {
      // falls through to the exports folder
    }
  }
  const base = await callLocalNative<string>('workspace_default_path');
  const path = await freeName(join(base, 'exports'), fileName);
  await writeBytes(path, blob);
  return { kind: 'saved', path };
}

export function canCopyImage(): boolean {
  if (hasNativeHost()) return getCapabilities().family === 'desktop';
  return typeof ClipboardItem !== 'undefined' && typeof navigator.clipboard?.write === 'function';
}

async function toPng(blob: Blob): Promise<Blob> {
  if (blob.type === 'image/png') return blob;
  const bitmap = await createImageBitmap(blob);
  try {
    const width = bitmap.width || 1024;
    const height = bitmap.height || 1024;
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    canvas.getContext('2d')?.drawImage(bitmap, 0, 0, width, height);
    const png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
    if (!png) throw new Error('PNG encode failed');
    return png;
  } finally {
    bitmap.close();
  }
}

export async function copyImage(blob: Blob): Promise<boolean> {
  if (!canCopyImage()) return false;
  const png = await toPng(blob);
  if (hasNativeHost()) await writeClipboardImage(await blobBytes(png));
  else await navigator.clipboard.write([new ClipboardItem({ 'image/png': png })]);
  return true;
}
