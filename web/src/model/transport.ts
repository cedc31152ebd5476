import { claudeMaxTokens } from './claudeRequest';
import { isContextOverflow } from './contextOverflow';
import { gatewayIdOfKey, resolveModelEndpoints } from './endpoints';
import { errorMessage, httpStatusOf, ModelSendError, ModelStreamError, TransportFallbackError } from './errors';
import { stripImages } from './images';
import { parseOutputLimitError, requiresExplicitMaxTokens } from './outputLimits';
import { sendChatCompletions, sendClaudeMessages, sendGeminiContent, sendResponses } from './senders';
import type { MeteredExchange, TransportConfig } from './transportConfig';
import type { EndpointSet, ModelRequest, ModelResponse, StreamDelta, WireFormat } from './types';

/** The road of one model call: retries, guards, repairs and the format fallback. */

export const DEFAULT_FIRST_CHUNK_TIMEOUT_MS = 120_000;
const MAX_OUTPUT_REPAIRS = 2;

export function wireFormatOf(transport: string): WireFormat {
  return transport === 'openai' || transport === 'claude' || transport === 'gemini' ? transport : 'responses';
}

/** The sender of the request's format; a missing native endpoint falls back to chat/completions. */
export async function sendModelRequest(config: TransportConfig, request: ModelRequest): Promise<ModelResponse> {
  const format = wireFormatOf(request.transport);
  if (format === 'openai') return sendChatCompletions(config, request);
  try {
    if (format === 'claude') return await sendClaudeMessages(config, request);
    if (format === 'gemini') return await sendGeminiContent(config, request);
    return await sendResponses(config, request);
  } catch (error) {
    if (!(error instanceof TransportFallbackError)) throw error;
    const answer = await sendChatCompletions(config, request);
    return { ...answer, transportUsed: 'openai', transportFallback: error.message };
  }
}

/** Re-sends after an upstream names a smaller ceiling, another parameter or the room in its window. */
export async function sendWithOutputRepair(
  config: TransportConfig,
  request: ModelRequest,
  repairs = 0,
): Promise<ModelResponse> {
  let delivered = false;
  const onDelta = request.onDelta;
  const watched: ModelRequest = onDelta
    ? {
        ...request,
        onDelta: (delta: StreamDelta) => {
          delivered = true;
          onDelta(delta);
        },
      }
    : request;
  try {
    return await sendModelRequest(config, watched);
  } catch (error) {
    if (repairs >= MAX_OUTPUT_REPAIRS || delivered || request.signal?.aborted) throw error;
    const format = wireFormatOf(request.transport);
    const current =
      request.maxTokens !== undefined && request.maxTokens > 0
        ? request.maxTokens
        : format === 'claude'
          ? claudeMaxTokens(request.maxOutputCeiling)
          : undefined;
    const message = errorMessage(error);
    const repair = parseOutputLimitError(message, current);
    if (repair?.kind === 'ceiling')
      return sendWithOutputRepair(config, { ...request, maxTokens: repair.limit }, repairs + 1);
    if (repair?.kind === 'window')
      return sendWithOutputRepair(config, { ...request, maxTokens: repair.room }, repairs + 1);
    if (repair?.kind === 'param' && (request.maxTokensParam ?? 'max_tokens') !== repair.use) {
      return sendWithOutputRepair(config, { ...request, maxTokensParam: repair.use }, repairs + 1);
    }
    if (
      current !== undefined &&
      format !== 'claude' &&
      httpStatusOf(error) === 400 &&
      !requiresExplicitMaxTokens(format, request.model) &&
      !isContextOverflow(message)
    ) {
      return sendWithOutputRepair(config, { ...request, maxTokens: undefined }, MAX_OUTPUT_REPAIRS);
    }
    throw error;
  }
}

/** Text-only models get the images' alt texts instead of the images. */
export function stripUnsupportedImages(request: ModelRequest): ModelRequest {
  if (request.visionSupported !== false) return request;
  const messages = stripImages(request.messages);
  return messages === request.messages ? request : { ...request, messages };
}

function firstChunkLimitMs(config: TransportConfig, request: ModelRequest): number {
  if (request.firstChunkTimeoutMs !== undefined) return request.firstChunkTimeoutMs;
  const seconds = config.settings().modelFirstChunkTimeoutSec;
  return seconds !== undefined ? seconds * 1000 : DEFAULT_FIRST_CHUNK_TIMEOUT_MS;
}

/** Fails a streamed call whose upstream sends nothing at all within the limit. */
export function withFirstChunkTimeout(
  config: TransportConfig,
  request: ModelRequest,
  send: (request: ModelRequest) => Promise<ModelResponse>,
): Promise<ModelResponse> {
  const limit = firstChunkLimitMs(config, request);
  if (!request.onDelta || !(limit > 0) || request.signal?.aborted) return send(request);
  const outer = request.signal;
  const inner = new AbortController();
  const follow = () => inner.abort(outer?.reason);
  outer?.addEventListener('abort', follow, { once: true });
  let timedOut = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      timedOut = true;
      const error = new ModelStreamError(
        `The model API did not start responding (first_chunk_timeout): no data received ${Math.round(limit / 1000)} seconds after the request was sent`,
      );
      inner.abort(error);
      reject(error);
    }, limit);
  });
  const onDelta = request.onDelta;
  const guarded: ModelRequest = {
    ...request,
    signal: inner.signal,
    onDelta: (delta) => {
      if (!timedOut) onDelta(delta);
    },
    onFirstChunk: () => {
      clearTimeout(timer);
      request.onFirstChunk?.();
    },
  };
  const call = send(guarded);
  call.catch(() => undefined);
  return Promise.race([call, timeout]).finally(() => {
    clearTimeout(timer);
    outer?.removeEventListener('abort', follow);
  });
}

/** One attempt: the first-chunk guard, output repairs, the fallback and gateway metering. */
export async function sendMetered(config: TransportConfig, request: ModelRequest): Promise<ModelResponse> {
  const gatewayId = gatewayIdOfKey(request.apiKey);
  const meter = config.meter;
  const exchange: MeteredExchange = {};
  const observed: ModelRequest =
    gatewayId !== undefined && meter
      ? {
          ...request,
          onResponse: (response, body) => {
            exchange.requestId = response.headers.get('x-oneapi-request-id') ?? undefined;
            exchange.body = body;
            request.onResponse?.(response, body);
          },
        }
      : request;
  const answer = await withFirstChunkTimeout(config, observed, (guarded) =>
    sendWithOutputRepair(config, stripUnsupportedImages(guarded)),
  );
  return gatewayId !== undefined && meter ? meter(request, answer, gatewayId, exchange) : answer;
}

const RETRYABLE_WORDS =
  /stream_read_error|stream_idle_timeout|first_chunk_timeout|流内错误|流失败|stream error|stream failed|ECONNRESET|socket hang up|network error|concurrency limit|rate.?limit|too many requests|overloaded|请稍|please retry|retry later|temporarily unavailable|service unavailable|capacity|限流|并发/i;

export function isRetryableModelError(error: unknown): boolean {
  if (error instanceof TransportFallbackError) return false;
  if (error instanceof ModelSendError || error instanceof ModelStreamError) return true;
  const message = errorMessage(error);
  if (message.includes('请求发送失败') || message.includes('request could not be sent')) return true;
  const status = httpStatusOf(error);
  if (status !== undefined) return status === 429 || (status >= 500 && status <= 599);
  return RETRYABLE_WORDS.test(message);
}

export function retryDelayMs(attempt: number, random: () => number): number {
  return Math.min(1000 * 2 ** (attempt - 1), 15000) + Math.floor(random() * 400);
}

export interface RetryInfo {
  attempt: number;
  attempts: number;
  error: unknown;
  delayMs: number;
}

export interface RetryOptions {
  attempts?: number;
  /** Asked once per call after a 401; a returned key replaces the request's key. */
  onAuthExpired?: () => Promise<string | undefined | null> | string | undefined | null;
  onRetry?: (info: RetryInfo) => void;
}

/** The agent loop's entry: sendMetered with re-authentication and back-off retries. */
export async function sendWithRetry(
  config: TransportConfig,
  request: ModelRequest,
  options: RetryOptions = {},
): Promise<ModelResponse> {
  const attempts = Math.max(1, options.attempts || 5);
  let current = request;
  let reauthenticated = false;
  let lastError: unknown;
  for (let attempt = 1; attempt <= attempts; attempt += 1) {
    try {
      return await sendMetered(config, current);
    } catch (error) {
      lastError = error;
      if (request.signal?.aborted) throw error;
      if (!reauthenticated && options.onAuthExpired && httpStatusOf(error) === 401) {
        reauthenticated = true;
        const key = await options.onAuthExpired();
        if (key) {
          current = { ...current, apiKey: key };
          continue;
        }
      }
      if (attempt === attempts || !isRetryableModelError(error)) throw error;
      const delayMs = retryDelayMs(attempt, config.random);
      options.onRetry?.({ attempt, attempts, error, delayMs });
      await config.delay(delayMs, request.signal);
    }
  }
  throw lastError;
}

/** The model road over one configuration: the root builds it once and hands it to its callers. */
export interface ModelTransport {
  readonly config: TransportConfig;
  /** The agent loop's entry: one call with re-authentication and back-off retries. */
  sendWithRetry(request: ModelRequest, options?: RetryOptions): Promise<ModelResponse>;
  /** One attempt (compaction, hook prompts). */
  sendMetered(request: ModelRequest): Promise<ModelResponse>;
  /** Where a call with this key goes: the service or a gateway. */
  endpoints(apiKey: string): EndpointSet;
  /** Waits ms, ending early with the signal's abort error (the road's own clock). */
  delay(ms: number, signal?: AbortSignal): Promise<void>;
}

export function createModelTransport(config: TransportConfig): ModelTransport {
  return {
    config,
    sendWithRetry: (request, options) => sendWithRetry(config, request, options),
    sendMetered: (request) => sendMetered(config, request),
    endpoints: (apiKey) => resolveModelEndpoints(config, apiKey),
    delay: (ms, signal) => config.delay(ms, signal),
  };
}
