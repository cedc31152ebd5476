/** The web half's road to the native web commands, with the web build's stand-ins. */
import { callNative } from '../host/callNative';
import { hasNativeHost } from '../host/nativeHost';
import { toBytes } from '../shell/plugins/http';

/** The answer of `web_fetch`. */
export interface WebFetchAnswer {
  url: string;
  finalUrl: string;
  status: number;
  contentType: string;
  body: string;
  bytes: number;
  truncated: boolean;
  isHtml: boolean;
  crossHostRedirect: string | null;
}

export interface FetchBytesOptions {
  maxBytes?: number;
  timeoutMs?: number;
}

export async function fetchUrlBytes(url: string, options: FetchBytesOptions = {}): Promise<Uint8Array> {
  if (hasNativeHost()) {
    const args: Record<string, unknown> = { url };
    if (options.maxBytes !== undefined) args.maxBytes = options.maxBytes;
    if (options.timeoutMs !== undefined) args.timeoutMs = options.timeoutMs;
    return toBytes(await callNative('web_fetch_bytes', args));
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`HTTP ${response.status}（${url}）`);
  return new Uint8Array(await response.arrayBuffer());
}

export async function fetchUrlText(url: string, options: FetchBytesOptions = {}): Promise<string> {
  return new TextDecoder('utf-8').decode(await fetchUrlBytes(url, options));
}

export async function fetchWebPage(url: string, allowLocal = false): Promise<WebFetchAnswer> {
  if (!hasNativeHost()) throw new Error('Web fetching is only available on desktop');
  return callNative<WebFetchAnswer>('web_fetch', { url, allowLocal });
}

/** The address a redirecting link ends at; the link itself when that cannot be learned. */
export async function resolveRedirectUrl(url: string): Promise<string> {
  if (!hasNativeHost()) return url;
  try {
    const resolved = await callNative<unknown>('web_resolve_url', { url });
    return typeof resolved === 'string' && resolved ? resolved : url;
  } catch {
    return url;
  }
}

/** The one place a page reader writes a saved page; answers the written path. */
export async function writePageSnapshot(filename: string, contents: string): Promise<unknown> {
  return callNative('webpage_write_snapshot', { filename, contents });
}
