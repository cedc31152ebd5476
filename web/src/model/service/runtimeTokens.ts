import { pageStorage } from '../../core/boot/pageStorage';
import { resolvePlatformOs } from '../../core/host/nativeHost';
import { t } from '../../core/i18n/i18n';
import { GatewayUnavailableError, isAbortError, ModelError } from '../errors';
import { ApiError, isGatewayGroup, type ApiClient } from './client';
import type { SecretStore } from './secretStore';

/** A runtime token could not be issued. */
export class DeviceTokenError extends ModelError {
  readonly code: number | undefined;
  constructor(message: string, code?: number, httpStatus?: number) {
    super(message, httpStatus);
    this.code = code;
  }
}

export const TOKEN_MIN_REMAINING_MS = 3_600_000;
export const TOKEN_COOLDOWN_MS = 600_000;
export const TOKEN_RETRY_DELAYS_MS = [1500, 4000] as const;
export const DEVICE_ID_KEY = 'quorvik.device-id';
const NETWORK_WORDS = /failed to fetch|load failed|networkerror|network request failed/i;

/** What the token code needs to know of an external gateway. */
export interface GatewayAccess {
  id: string;
  name: string;
  enabled: boolean;
  kind?: string;
  /** False only when the device is known to hold no key for it. */
  hasKey?: boolean;
}

export interface RuntimeTokenDeps {
  now(): number;
  delay(ms: number): Promise<void>;
  platform(): Promise<string>;
  deviceId(): string;
  secrets(): SecretStore;
  /** Loads the gateway store and answers the gateway, or nothing when unknown. */
  gateway(id: string): Promise<GatewayAccess | undefined>;
  /** The account's sign-in attempt after a rejected session; true when it ended signed in. */
  reauthenticate(): Promise<boolean>;
}

function defaultDelay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function storage(): Storage | null {
  try {
    return pageStorage.storage ?? null;
  } catch {
    return null;
  }
}

/** This installation's device id, created on first use. */
export function stableDeviceId(): string {
  try {
    const store = storage();
    if (!store) return 'unknown-device';
    const existing = store.getItem(DEVICE_ID_KEY);
    if (existing) return existing;
    const id =
      typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function'
        ? crypto.randomUUID()
        : `dev-${Math.random().toString(36).slice(2)}${Date.now().toString(36)}`;
    store.setItem(DEVICE_ID_KEY, id);
    return store.getItem(DEVICE_ID_KEY) === id ? id : 'unknown-device';
  } catch {
    return 'unknown-device';
  }
}

const notConnected = () => Promise.reject(new Error('no secret store is connected'));
// Without a secret store handed in (the root always hands one), nothing is stored or removed.
const noSecretStore: SecretStore = { get: notConnected, set: notConnected, delete: notConnected };

function defaultDeps(): RuntimeTokenDeps {
  return {
    now: () => Date.now(),
    delay: defaultDelay,
    platform: () => resolvePlatformOs().catch(() => ''),
    deviceId: stableDeviceId,
    secrets: () => noSecretStore,
    // Without a gateway store no gateway is known; the page's root configures its store here.
    gateway: async () => undefined,
    reauthenticate: async () => false,
  };
}

interface CachedToken {
  token: string;
  expiresAt: number;
}

function isTransient(error: unknown): boolean {
  if (error instanceof ApiError) return [502, 503, 504].includes(error.httpStatus);
  if (typeof error === 'string') return true;
  return error instanceof Error && NETWORK_WORDS.test(error.message);
}

function collapse(text: string): string {
  return text.replace(/\s+/g, ' ').trim().slice(0, 200);
}

/**
 * Runtime tokens per model group: cached until an hour before they expire, issued one at a time
 * per group, with a 10-minute cool-down after the endpoint rate-limits this device.
 */
export class RuntimeTokens {
  private readonly cache = new Map<string, CachedToken>();
  private readonly inflight = new Map<string, Promise<string>>();
  private readonly cooldownUntil = new Map<string, number>();
  private deps: RuntimeTokenDeps;

  constructor(deps: Partial<RuntimeTokenDeps> = {}) {
    this.deps = { ...defaultDeps(), ...deps };
  }

  configure(deps: Partial<RuntimeTokenDeps>): void {
    this.deps = { ...this.deps, ...deps };
  }

  async resolve(api: ApiClient, groupCode: string | undefined | null): Promise<string> {
    const trimmed = (groupCode ?? '').trim();
    if (isGatewayGroup(trimmed)) return this.gatewayKey(trimmed.slice(3));
    const group = trimmed || 'default';
    const cached = this.cache.get(group);
    if (cached && cached.expiresAt - this.deps.now() > TOKEN_MIN_REMAINING_MS) return cached.token;
    const until = this.cooldownUntil.get(group);
    if (until !== undefined && until > this.deps.now()) {
      const count = Math.max(1, Math.ceil((until - this.deps.now()) / 60_000));
      // No status attached: the transport must not retry into an active cool-down.
      throw new DeviceTokenError(t('account:token.rateLimited', { count }), -10);
    }
    const running = this.inflight.get(group);
    if (running) return running;
    const issue = this.issue(api, group).finally(() => {
      if (this.inflight.get(group) === issue) this.inflight.delete(group);
    });
    this.inflight.set(group, issue);
    return issue;
  }

  private async gatewayKey(id: string): Promise<string> {
    const gateway = await this.deps.gateway(id);
    if (!gateway) throw new GatewayUnavailableError(t('account:token.gatewayUnknown', { id }));
    if (!gateway.enabled) throw new GatewayUnavailableError(t('account:token.gatewayOff', { name: gateway.name }));
    if (gateway.kind !== 'ollama' && gateway.hasKey === false)
      throw new GatewayUnavailableError(t('account:token.gatewayNoKey', { name: gateway.name }));
    return `gateway:${id}`;
  }

  private async issue(api: ApiClient, group: string): Promise<string> {
    try {
      return await this.issueWithRetries(api, group, false);
    } catch (error) {
      if (isAbortError(error) || error instanceof DeviceTokenError) throw error;
      if (error instanceof ApiError) {
        throw new DeviceTokenError(
          t('account:token.failed', { group, reason: error.message }),
          error.code,
          error.httpStatus,
        );
      }
      const message = error instanceof Error ? error.message : String(error);
      const reason = collapse(message) || t('account:token.noReason');
      throw new DeviceTokenError(t('account:token.networkFailed', { group, reason }));
    }
  }

  private async issueWithRetries(api: ApiClient, group: string, reauthenticated: boolean): Promise<string> {
    const platform = await this.deps.platform().catch(() => '');
    for (let attempt = 0; ; attempt++) {
      try {
        const answer = await api.deviceTokenIssue(this.deps.deviceId(), group, platform === 'web' ? '' : platform);
        this.cooldownUntil.delete(group);
        const token = answer && typeof answer.token === 'string' ? answer.token : '';
        if (!token)
          throw new DeviceTokenError(t('account:token.failed', { group, reason: t('account:token.noToken') }));
        const expiresIn = Number(answer?.expires_in) || 0;
        this.cache.set(group, { token, expiresAt: this.deps.now() + expiresIn * 1000 });
        void this.deps
          .secrets()
          .delete(`runtime-api-key:${group}`)
          .catch(() => undefined);
        return token;
      } catch (error) {
        if (error instanceof ApiError && (error.httpStatus === 429 || error.code === -10)) {
          this.cooldownUntil.set(group, this.deps.now() + TOKEN_COOLDOWN_MS);
          throw error;
        }
        if (error instanceof ApiError && (error.code === -4 || error.httpStatus === 401) && !reauthenticated) {
          if (await this.deps.reauthenticate().catch(() => false)) return this.issueWithRetries(api, group, true);
          throw error;
        }
        const wait = TOKEN_RETRY_DELAYS_MS[attempt];
        if (wait === undefined || !isTransient(error)) throw error;
        await this.deps.delay(wait);
      }
    }
  }

  /** Drops the group's token and resolves again; the transport's answer to a 401. */
  async renew(api: ApiClient, groupCode: string | undefined | null): Promise<string | undefined> {
    const trimmed = (groupCode ?? '').trim();
    if (isGatewayGroup(trimmed)) return undefined;
    const group = trimmed || 'default';
    this.cache.delete(group);
    this.inflight.delete(group);
    try {
      return await this.resolve(api, group);
    } catch {
      return undefined;
    }
  }

  /** Forgets every token; with a client, revokes each forgotten one (failures ignored). */
  clear(api?: ApiClient): void {
    const tokens = [...this.cache.values()].map((entry) => entry.token);
    this.cache.clear();
    this.inflight.clear();
    if (!api) return;
    for (const token of tokens) void api.deviceTokenRevoke(token).catch(() => undefined);
  }
}
