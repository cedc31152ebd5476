import { invoke, invokeBytes } from '../shell/invoke';
import { asciiJson } from '../shell/plugins/asciiJson';
import { toBytes } from '../shell/plugins/http';

const FETCH_META_HEADER = 'x-qv-fetch';
const GATEWAY_HEADER = 'x-qv-gateway';
const GATEWAY_AUTH_HEADER = 'x-qv-gateway-auth';
const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304]);

/** The request record sent in the x-qv-fetch header. */
export interface FetchMeta {
  id: string;
  url: string;
  method: string;
  headers: [string, string][];
  gateway: string | null;
  auth: string | null;
}

/** The answer of model_fetch_start. */
export interface FetchHead {
  status: number;
  statusText: string;
  headers: [string, string][];
}

let streamCounter = 0;

export function nextModelFetchId(now = Date.now()): string {
  streamCounter += 1;
  return `mf-${now.toString(36)}-${streamCounter}`;
}

function abortError(): DOMException {
  return new DOMException('Aborted', 'AbortError');
}

/** fetch-compatible streaming transport over model_fetch_start / _read / _cancel. */
export async function modelFetch(input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> {
  const signal = init.signal ?? (input instanceof Request ? input.signal : undefined);
  if (signal?.aborted) throw abortError();
  const request = new Request(input, init);
  const body = new Uint8Array(await request.arrayBuffer());
  let gateway: string | null = null;
  let auth: string | null = null;
  const headers: [string, string][] = [];
  request.headers.forEach((value, name) => {
    const lower = name.toLowerCase();
    if (lower === GATEWAY_HEADER) gateway = value;
    else if (lower === GATEWAY_AUTH_HEADER) auth = value;
    else headers.push([lower, value]);
  });
  const id = nextModelFetchId();
  const sendCancel = () => {
    invoke('model_fetch_cancel', { id }).catch(() => undefined);
  };
  signal?.addEventListener('abort', sendCancel, { once: true });
  const release = () => signal?.removeEventListener('abort', sendCancel);

  const meta: FetchMeta = { id, url: request.url, method: request.method, headers, gateway, auth };
  let head: FetchHead;
  try {
    head = await invokeBytes<FetchHead>('model_fetch_start', body, { [FETCH_META_HEADER]: asciiJson(meta) });
  } catch (error) {
    release();
    throw signal?.aborted ? abortError() : error;
  }
  if (NULL_BODY_STATUS.has(head.status)) {
    release();
    sendCancel();
    return makeResponse(null, head);
  }
  let streamController: ReadableStreamDefaultController<Uint8Array> | null = null;
  const abortStream = () => {
    try {
      streamController?.error(abortError());
    } catch {
      // already closed
    }
  };
  signal?.addEventListener('abort', abortStream, { once: true });
  const releaseAll = () => {
    release();
    signal?.removeEventListener('abort', abortStream);
  };
  const stream = new ReadableStream<Uint8Array>({
    start(controller) {
      streamController = controller;
    },
    async pull(controller) {
      let chunk: Uint8Array;
      try {
        chunk = toBytes(await invoke('model_fetch_read', { id }));
      } catch (error) {
        releaseAll();
        if (!signal?.aborted) controller.error(error);
        else abortStream();
        return;
      }
      if (signal?.aborted) return;
      const flag = chunk.length > 0 ? chunk[chunk.length - 1] : 1;
      if (flag === 1) {
        releaseAll();
        controller.close();
        return;
      }
      controller.enqueue(chunk.slice(0, chunk.length - 1));
    },
    cancel() {
      releaseAll();
      sendCancel();
    },
  });
  return makeResponse(stream, head);
}

/** Response accepts only 200..599; informational heads keep their status through a property. */
function makeResponse(body: ReadableStream<Uint8Array> | null, head: FetchHead): Response {
  const init = { status: head.status, statusText: head.statusText, headers: head.headers };
  try {
    return new Response(body, init);
  } catch {
    const response = new Response(body, { ...init, status: 200 });
    Object.defineProperty(response, 'status', { value: head.status });
    return response;
  }
}
