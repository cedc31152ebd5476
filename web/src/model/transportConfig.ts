import { uiStore } from '../core/settings/uiStore';
import { STREAM_IDLE_MS } from './sse';
import type { ModelRequest, ModelResponse, WireFormat } from './types';

/** The seams other subsystems fill in: the service environment, the gateway store and metering. */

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

const unconfigured: ServiceEnvironment = {
  openaiBase() {
    throw new Error('The service environment is not configured yet');
  },
};

function defaults(): TransportConfig {
  return {
    service: unconfigured,
    gateways: { get: () => undefined },
    settings: () => {
      const state = uiStore.getState();
      return { modelFirstChunkTimeoutSec: state.modelFirstChunkTimeoutSec, claudeCacheTtl: state.claudeCacheTtl };
    },
    random: Math.random,
    streamIdleMs: STREAM_IDLE_MS,
    delay: defaultDelay,
    refused: noRefusals(),
  };
}

let config: TransportConfig = defaults();

export function configureModelTransport(patch: Partial<TransportConfig>): void {
  config = { ...config, ...patch };
}

export function transportConfig(): TransportConfig {
  return config;
}

export function resetModelTransportConfig(): void {
  config = defaults();
}
