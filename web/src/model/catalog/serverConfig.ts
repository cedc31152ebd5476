import { pageStorage } from '../../core/boot/pageStorage';
import { isGatewayGroup } from './gatewayIds';
import type { ModelGroup } from './types';

export interface TelemetryConfig {
  enabled: boolean;
  sampleRate: number;
  disabledEvents: string[];
  flushIntervalS: number;
}

export interface ServerConfig {
  allowedGroups: string[];
  defaultGroup: string;
  defaultModel: string;
  telemetry: TelemetryConfig | null;
  gatewaysEnabled: boolean;
}

/** The part of the service client this module calls. */
export interface ServerConfigApi {
  quorvikConfig(): Promise<unknown>;
}

const STORAGE_KEY = 'quorvik.server-config';
const DEFAULTS: ServerConfig = {
  allowedGroups: [],
  defaultGroup: '',
  defaultModel: '',
  telemetry: null,
  gatewaysEnabled: false,
};

const strings = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

export function normalizeServerConfig(raw: unknown): ServerConfig {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const tel = r.telemetry && typeof r.telemetry === 'object' ? (r.telemetry as Record<string, unknown>) : null;
  const gateways = r.gateways && typeof r.gateways === 'object' ? (r.gateways as Record<string, unknown>) : {};
  return {
    allowedGroups: strings(r.allowedGroups),
    defaultGroup: typeof r.defaultGroup === 'string' ? r.defaultGroup : '',
    defaultModel: typeof r.defaultModel === 'string' ? r.defaultModel : '',
    telemetry: tel
      ? {
          enabled: tel.enabled !== false,
          sampleRate: typeof tel.sampleRate === 'number' ? tel.sampleRate : 1,
          disabledEvents: strings(tel.disabledEvents),
          flushIntervalS: typeof tel.flushIntervalS === 'number' ? tel.flushIntervalS : 30,
        }
      : null,
    gatewaysEnabled: gateways.enabled === true || r.gatewaysEnabled === true,
  };
}

type Listener = (config: ServerConfig) => void;

let current: ServerConfig = { ...DEFAULTS };
let loaded = false;
let lastRefreshStart = -Infinity;
const listeners = new Set<Listener>();

function loadStored(): void {
  if (loaded) return;
  loaded = true;
  try {
    const text = pageStorage.storage.getItem(STORAGE_KEY);
    if (text) current = normalizeServerConfig({ ...DEFAULTS, ...(JSON.parse(text) as object) });
  } catch {
    // keep the defaults
  }
}

export const serverConfig = {
  current(): ServerConfig {
    loadStored();
    return current;
  },
  subscribe(listener: Listener): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
  /** Fetches the configuration; true when it changed. A failure keeps the current record. */
  async refresh(api: ServerConfigApi, now = Date.now()): Promise<boolean> {
    loadStored();
    lastRefreshStart = now;
    let next: ServerConfig;
    try {
      next = normalizeServerConfig(await api.quorvikConfig());
    } catch {
      return false;
    }
    if (JSON.stringify(next) === JSON.stringify(current)) return false;
    current = next;
    try {
      pageStorage.storage.setItem(STORAGE_KEY, JSON.stringify(next));
    } catch {
      // the copy is only a start-up accelerator
    }
    for (const l of [...listeners]) l(next);
    return true;
  },
  async refreshIfOlder(api: ServerConfigApi, minIntervalMs: number, now = Date.now()): Promise<boolean> {
    if (now - lastRefreshStart < minIntervalMs) return false;
    return serverConfig.refresh(api, now);
  },
  /** The allowed groups in the configured order, then every gateway group. */
  filterGroups<G extends ModelGroup>(groups: G[]): G[] {
    const { allowedGroups } = serverConfig.current();
    if (allowedGroups.length === 0) return groups;
    const out: G[] = [];
    const seen = new Set<string>();
    for (const code of allowedGroups) {
      const g = groups.find((x) => x.code === code);
      if (g && !seen.has(code)) {
        out.push(g);
        seen.add(code);
      }
    }
    for (const g of groups) if (isGatewayGroup(g.code) && !seen.has(g.code)) out.push(g);
    return out;
  },
  /** Whether a group may be chosen; a gateway group only while gateways are on and `gatewayKnown` has it. */
  isGroupAllowed(code: string, gatewayKnown: (code: string) => boolean): boolean {
    const config = serverConfig.current();
    if (isGatewayGroup(code)) return config.gatewaysEnabled && gatewayKnown(code);
    return config.allowedGroups.length === 0 || config.allowedGroups.includes(code);
  },
  gatewaysEnabled(): boolean {
    return serverConfig.current().gatewaysEnabled;
  },
};
