import { STREAM_IDLE_MS } from './sse';
import type { ModelRequest, ModelResponse, WireFormat } from './types';

/** What the model road is configured with: the service environment, the gateway store and metering. */

export type GatewayAuthStyle = 'bearer' | 'x-api-key' | 'x-goog-api-key' | 'none';

export interface GatewayRecord {
  id: string;
  name: string;
  enabled: boolean;
  openaiEndpoint: string;
  claudeEndpoint?: string;
  geminiEndpoint?: string;
  auth(format: WireFormat): GatewayAuthStyle;
}

export interface GatewayLookup {
  get(id: string): GatewayRecord | undefined;
}

/** The current service environment's OpenAI-compatible base URL. */
export interface ServiceEnvironment {
  openaiBase(): string;
}

/** Adds the estimated cost of a gateway call to its usage. */
/** What the meter learns of the exchange itself: the gateway's request id and the body sent. */
export interface MeteredExchange {
  requestId?: string;
  body?: unknown;
}

export type GatewayMeter = (
  request: ModelRequest,
  response: ModelResponse,
  gatewayId: string,
  exchange: MeteredExchange,
) => ModelResponse | Promise<ModelResponse>;

export interface TransportSettings {
  modelFirstChunkTimeoutSec?: number;
  claudeCacheTtl?: '5m' | '1h';
}

/** What upstreams refused: stream_options and prompt_cache_key per address and model, the 1 h Claude cache per model. */
export interface RefusalMemory {
  streamOptions: Set<string>;
  promptCacheKey: Set<string>;
  longClaudeTtl: Set<string>;
}

/** A memory with nothing refused yet. */
export function noRefusals(): RefusalMemory {
  return { streamOptions: new Set(), promptCacheKey: new Set(), longClaudeTtl: new Set() };
}

export interface TransportConfig {
  service: ServiceEnvironment;
  gateways: GatewayLookup;
  meter?: GatewayMeter;
  settings: () => TransportSettings;
  /** Uniform in [0, 1); the retry jitter. */
  random: () => number;
  /** How long a started stream may stay silent. */
  streamIdleMs: number;
  /** Waits ms, ending early with the signal's abort error. */
  delay: (ms: number, signal?: AbortSignal) => Promise<void>;
  /** The refusals learnt so far; a new configuration starts with none. */
  refused: RefusalMemory;
}

function defaultDelay(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    const abortReason = () => signal?.reason ?? new DOMException('Aborted', 'AbortError');
    if (signal?.aborted) {
      reject(abortReason());
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortReason());
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

/** What a configuration must be given: the service environment and the gateway routes. */
export type TransportParts = Pick<TransportConfig, 'service' | 'gateways'> & Partial<TransportConfig>;

/**
 * A transport configuration over its parts; the rest takes the defaults (no settings of the
 * user's, real time, `Math.random`) and a memory of refusals of its own.
 */
export function modelTransportConfig(parts: TransportParts): TransportConfig {
  return {
    settings: () => ({}),
    random: Math.random,
    streamIdleMs: STREAM_IDLE_MS,
    delay: defaultDelay,
    refused: noRefusals(),
    ...parts,
  };
}
