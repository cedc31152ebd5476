import { invoke, invokeBytes } from '../invoke';
import { asciiJson } from './asciiJson';

const HTTP_META_HEADER = 'x-qv-http';

/** Request record sent (ASCII-escaped JSON) in the x-qv-http header; the body is the raw payload. */
export interface HttpRequestMeta {
  url: string;
  method: string;
  headers: [string, string][];
  proxy?: { all: { url: string; noProxy: string } };
  connectTimeoutMs?: number;
  maxRedirections?: number;
}

export interface HttpResponseHead {
  rid: number;
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
}

export interface ShellFetchInit extends RequestInit {
  proxy?: { all: { url: string; noProxy: string } };
  connectTimeout?: number;
  maxRedirections?: number;
}

const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304]);

function abortError(): DOMException {
  return new DOMException('Aborted', 'AbortError');
}

/**
 * fetch-compatible request made by the native HTTP plugin. The body streams through
 * `fetch_read_body`, whose answer ends with a flag byte (1 = end, nothing else delivered).
 */
export async function shellFetch(input: RequestInfo | URL, init: ShellFetchInit = {}): Promise<Response> {
  const { proxy, connectTimeout, maxRedirections, ...requestInit } = init;
  const signal = requestInit.signal ?? undefined;
  if (signal?.aborted) throw abortError();
  const request = new Request(input, requestInit);
  const bytes = new Uint8Array(await request.arrayBuffer());
  const headers: [string, string][] = [];
  request.headers.forEach((value, name) => headers.push([name, value]));
  const meta: HttpRequestMeta = { url: request.url, method: request.method, headers };
  if (proxy) meta.proxy = proxy;
  if (connectTimeout !== undefined) meta.connectTimeoutMs = connectTimeout;
  if (maxRedirections !== undefined) meta.maxRedirections = maxRedirections;

  const rid = await invokeBytes<number>('plugin:http|fetch', bytes, { [HTTP_META_HEADER]: asciiJson(meta) });
  const cancel = () => {
    invoke('plugin:http|fetch_cancel', { rid }).catch(() => undefined);
  };
  signal?.addEventListener('abort', cancel, { once: true });
  let head: HttpResponseHead;
  try {
    head = await invoke<HttpResponseHead>('plugin:http|fetch_send', { rid });
  } catch (error) {
    signal?.removeEventListener('abort', cancel);
    throw signal?.aborted ? abortError() : error;
  }
  const responseInit = { status: head.status, statusText: head.statusText, headers: head.headers };
  if (NULL_BODY_STATUS.has(head.status)) {
    signal?.removeEventListener('abort', cancel);
    cancel();
    return new Response(null, responseInit);
  }
  const body = new ReadableStream<Uint8Array>({
    async pull(controller) {
      let chunk: Uint8Array;
      try {
        chunk = toBytes(await invoke('plugin:http|fetch_read_body', { rid: head.rid }));
      } catch (error) {
        signal?.removeEventListener('abort', cancel);
        controller.error(signal?.aborted ? abortError() : error);
        return;
      }
      if (chunk.length === 0 || chunk[chunk.length - 1] === 1) {
        signal?.removeEventListener('abort', cancel);
        controller.close();
        return;
      }
      controller.enqueue(chunk.subarray(0, chunk.length - 1));
    },
    cancel() {
      signal?.removeEventListener('abort', cancel);
      cancel();
    },
  });
  return new Response(body, responseInit);
}

export function toBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  if (typeof value === 'string') {
    const bin = atob(value);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }
  return new Uint8Array(0);
}
