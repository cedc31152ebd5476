import { callNative } from '../host/callNative';
import { hasNativeHost } from '../host/nativeHost';
import { toBytes } from '../shell/plugins/http';

const EXT_BY_MIME: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/webp': 'webp',
  'image/gif': 'gif',
};

export function extForMime(type: string): string | undefined {
  return EXT_BY_MIME[type];
}

function startsWith(bytes: Uint8Array, prefix: number[], offset = 0): boolean {
  return prefix.every((b, i) => bytes[offset + i] === b);
}

export function sniffImageMime(bytes: Uint8Array): string | null {
  if (bytes.length < 12) return null;
  if (startsWith(bytes, [137, 80, 78, 71])) return 'image/png';
  if (startsWith(bytes, [255, 216, 255])) return 'image/jpeg';
  if (startsWith(bytes, [71, 73, 70, 56])) return 'image/gif';
  if (startsWith(bytes, [82, 73, 70, 70]) && startsWith(bytes, [87, 69, 66, 80], 8)) return 'image/webp';
  return null;
}

const be32 = (b: Uint8Array, i: number) => ((b[i]! << 24) | (b[i + 1]! << 16) | (b[i + 2]! << 8) | b[i + 3]!) >>> 0;
const be16 = (b: Uint8Array, i: number) => (b[i]! << 8) | b[i + 1]!;

export function imageDimensions(bytes: Uint8Array): { width: number; height: number } | null {
  if (bytes.length > 24 && bytes[0] === 137 && bytes[1] === 80)
    return { width: be32(bytes, 16), height: be32(bytes, 20) };
  if (bytes.length > 4 && bytes[0] === 255 && bytes[1] === 216) {
    let pos = 2;
    while (pos + 9 < bytes.length) {
      if (bytes[pos] !== 255) {
        pos += 1;
        continue;
      }
      const marker = bytes[pos + 1]!;
      if (marker >= 192 && marker <= 207 && marker !== 196 && marker !== 200 && marker !== 204) {
        return { height: be16(bytes, pos + 5), width: be16(bytes, pos + 7) };
      }
      pos += 2 + be16(bytes, pos + 2);
    }
  }
  return null;
}

export function base64ToBytes(text: string): Uint8Array {
  const comma = text.startsWith('data:') ? text.indexOf(',') : -1;
  const clean = (comma >= 0 ? text.slice(comma + 1) : text).replace(/\s+/g, '');
  const binary = atob(clean);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 32768) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 32768));
  }
  return btoa(binary);
}

export async function fetchImageBytes(url: string): Promise<{ bytes: Uint8Array; mime: string }> {
  if (!hasNativeHost()) throw new Error('Image download is only available on desktop');
  const answer = await callNative<unknown>('web_fetch_image', { url });
  const raw =
    answer && typeof answer === 'object' && !(answer instanceof Uint8Array) && 'bytes' in answer
      ? (answer as { bytes: unknown }).bytes
      : answer;
  const bytes = toBytes(raw);
  const mime = sniffImageMime(bytes);
  if (!mime) throw new Error(`Downloaded data is not a recognizable image format (${bytes.length} bytes)`);
  return { bytes, mime };
}
