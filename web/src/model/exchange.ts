import {
  abortError,
  errorMessage,
  GatewayBusinessError,
  GatewaySetupError,
  ModelError,
  ModelSendError,
  TransportFallbackError,
} from './errors';
import { modelHttpFetch } from './httpRoad';
import { readSseStream, readSseText } from './sse';
import type { TransportConfig } from './transportConfig';
import {
  isObject,
  type JsonObject,
  type ModelRequest,
  type ResponseFields,
  type StreamDelta,
  type StreamParser,
  type WireFormat,
} from './types';

/** What one format contributes to the shared send steps. */
export interface FormatTexts {
  format: WireFormat;
  sendFailed(url: string, detail: string): string;
  requestFailed(status: number, detail: string): string;
  /** For chat/completions an HTML answer is an ordinary error: it is the fallback itself. */
  htmlFailed?(url: string, status: number): string;
  notJson(status: number, text: string): string;
  streamParser(onDelta?: (delta: StreamDelta) => void): StreamParser;
  bodyParser(body: JsonObject): ResponseFields;
}

/** A non-2xx answer, ready for the format's repair rules. */
export interface FailedAnswer {
  status: number;
  detail: string;
  json: unknown;
}

export type ExchangeOutcome = { ok: true; fields: ResponseFields } | { ok: false; failure: FailedAnswer };

const HTML_START = /^\s*(<!doctype html|<html)[\s>]/i;
const SSE_START = /^\s*(data:|event:|: )/;

function collapse(text: string): string {
  return text.slice(0, 200).replace(/\s+/g, ' ').trim();
}

function parseJson(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

export function errorDetail(json: unknown, text: string): string {
  if (isObject(json) && isObject(json.error) && typeof json.error.message === 'string' && json.error.message)
    return json.error.message;
  return collapse(text) || 'no response body';
}

/** The error of a failed answer that no repair took. */
export function failureError(texts: FormatTexts, failure: FailedAnswer): Error {
  const message = texts.requestFailed(failure.status, failure.detail);
  const code = isObject(failure.json) ? failure.json.code : undefined;
  if (typeof code === 'number' && code < 0) return new GatewayBusinessError(message, code, failure.status);
  return new ModelError(message, failure.status);
}

/** The steps every sender shares: post, stream or read, and sort the answer. */
export async function exchange(
  config: TransportConfig,
  texts: FormatTexts,
  request: ModelRequest,
  url: string,
  headers: Record<string, string>,
  body: JsonObject,
): Promise<ExchangeOutcome> {
  let response: Response;
  try {
    const init: RequestInit = {
      method: 'POST',
      headers: { ...headers, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    };
    if (request.signal) init.signal = request.signal;
    response = await modelHttpFetch(url, init);
  } catch (error) {
    if (request.signal?.aborted) throw abortError(request.signal);
    if (error instanceof GatewaySetupError) throw error;
    const name = error instanceof Error ? error.name : 'Error';
    throw new ModelSendError(texts.sendFailed(url, `${name}: ${errorMessage(error)}`));
  }
  request.onResponse?.(response, body);
  const streamed = Boolean(request.onDelta);
  const ok = response.status >= 200 && response.status < 300;
  const contentType = response.headers.get('content-type') ?? '';
  if (streamed && ok && response.body && /text\/event-stream/i.test(contentType)) {
    return {
      ok: true,
      fields: await readSseStream(
        response.body,
        texts.streamParser(request.onDelta),
        config.streamIdleMs,
        request.onFirstChunk,
      ),
    };
  }
  const text = await response.text();
  const parsed = parseJson(text);
  if (!ok)
    return {
      ok: false,
      failure: {
        status: response.status,
        detail: errorDetail(parsed.ok ? parsed.value : undefined, text),
        json: parsed.ok ? parsed.value : undefined,
      },
    };
  if (!parsed.ok || !isObject(parsed.value)) {
    if (HTML_START.test(text)) {
      if (texts.htmlFailed) throw new ModelError(texts.htmlFailed(url, response.status), response.status);
      throw new TransportFallbackError(
        `${url} returned a web page instead of an API response (HTTP ${response.status} + HTML); fell back to the OpenAI-compatible format`,
        response.status,
      );
    }
    if (streamed && SSE_START.test(text))
      return { ok: true, fields: readSseText(text, texts.streamParser(request.onDelta)) };
    if (!parsed.ok) throw new ModelError(texts.notJson(response.status, text), response.status);
  }
  return { ok: true, fields: texts.bodyParser(parsed.ok && isObject(parsed.value) ? parsed.value : {}) };
}

/** The 404/405 answer of a native endpoint: fall back to chat/completions. */
export function missingEndpoint(failure: FailedAnswer, what: string): TransportFallbackError | undefined {
  if (failure.status !== 404 && failure.status !== 405) return undefined;
  return new TransportFallbackError(
    `The upstream channel does not support ${what} (HTTP ${failure.status}); fell back to the OpenAI-compatible format`,
    failure.status,
  );
}
