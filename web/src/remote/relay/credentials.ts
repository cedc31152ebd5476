import { base64ToBytes } from '../../core/device/imageBytes';
import { ApiError } from '../../model/service/client';
import { RelayError } from './errors';
import type { RelayRole } from './limits';

/** A relay node listed by the service. */
export interface RelayNode {
  id: string;
  url: string;
}

/** A relay ticket and what came with it. */
export interface RelayTicket {
  ticket: string;
  expiresAt: number;
  nodes: RelayNode[];
  heartbeatMs: number;
  minAppVersion: string;
}

/** The service runs relay offload for this account nowhere: use its own fallback endpoint. */
export class RelayNotEnabledError extends Error {
  override readonly name = 'RelayNotEnabledError';
  constructor() {
    super('Relay offload is not enabled on the backend');
  }
}

/** The service's calls the credentials use (a subset of `ApiClient`). */
export interface RelayServiceCalls {
  relayTicket(request: { device_id: string; role: string; app_version: string; platform: string }): Promise<unknown>;
  relayE2EKey(): Promise<unknown>;
}

export interface RelayCredentialsDeps {
  api: () => RelayServiceCalls;
  deviceId: () => string;
  appVersion: () => Promise<string> | string;
  platform: () => Promise<string> | string;
  /** The sign-in refresh after an unauthorized answer; true when it ended signed in. */
  reauthenticate?: () => Promise<boolean>;
  now?: () => number;
  /** Where the last relay location is remembered: the page's settings storage. */
  storage: () => Pick<Storage, 'getItem' | 'setItem'> | null;
}

export const TICKET_RENEW_MARGIN_MS = 300_000;
export const TICKET_COOLDOWN_MS = 600_000;
export const DEFAULT_HEARTBEAT_MS = 60_000;
export const LAST_LOCATION_KEY = 'quorvik.relay.last-location';
/** The service's own node: it terminates the link itself, so frames there travel unsealed. */
export const ORIGIN_NODE = 'origin';
const NOT_ENABLED_TEXT = '未启用';

function isUnauthorized(error: unknown): boolean {
  return error instanceof ApiError && (error.code === -4 || error.httpStatus === 401);
}

function isNotEnabled(error: unknown): boolean {
  if (error instanceof ApiError && error.httpStatus === 404) return true;
  return error instanceof Error && error.message.includes(NOT_ENABLED_TEXT);
}

function isRateLimited(error: unknown): boolean {
  return error instanceof ApiError && (error.httpStatus === 429 || error.code === -10);
}

export function parseRelayTicket(data: unknown, now: number): RelayTicket {
  const record = (data && typeof data === 'object' ? data : {}) as Record<string, unknown>;
  const expiresIn = Number(record.expires_in);
  const heartbeat = Number(record.heartbeat_interval) || 60;
  const nodes = Array.isArray(record.nodes)
    ? record.nodes.flatMap((entry: unknown) => {
        const node = (entry && typeof entry === 'object' ? entry : {}) as Record<string, unknown>;
        return typeof node.id === 'string' && node.id && typeof node.url === 'string' && node.url
          ? [{ id: node.id, url: node.url }]
          : [];
      })
    : [];
  return {
    ticket: typeof record.ticket === 'string' ? record.ticket : '',
    expiresAt: now + Math.max(0, Number.isFinite(expiresIn) ? expiresIn : 0) * 1000,
    nodes,
    heartbeatMs: Math.max(10, heartbeat) * 1000,
    minAppVersion: typeof record.min_app_version === 'string' ? record.min_app_version : '',
  };
}

/** Relay tickets, node list and end-to-end keys of the signed-in account. */
export class RelayCredentials {
  private bundle: RelayTicket | undefined;
  private ticketRequest: Promise<RelayTicket> | undefined;
  private cooldownUntil = 0;
  private readonly keys = new Map<string, Uint8Array>();
  private currentKid: string | undefined;
  private keyRequest: Promise<void> | undefined;
  private enabled: boolean | undefined;
  private generation = 0;
  private readonly now: () => number;

  constructor(private readonly deps: RelayCredentialsDeps) {
    this.now = deps.now ?? Date.now;
  }

  /** Forgets everything (the account changed); answers of older requests are discarded. */
  reset(): void {
    this.generation += 1;
    this.bundle = undefined;
    this.ticketRequest = undefined;
    this.cooldownUntil = 0;
    this.keys.clear();
    this.currentKid = undefined;
    this.keyRequest = undefined;
    this.enabled = undefined;
  }

  isEnabled(): boolean | undefined {
    return this.enabled;
  }

  /** A ticket valid for at least five more minutes. */
  ensure(role: RelayRole): Promise<RelayTicket> {
    if (this.bundle && this.bundle.expiresAt - this.now() > TICKET_RENEW_MARGIN_MS) return Promise.resolve(this.bundle);
    if (this.ticketRequest) return this.ticketRequest;
    const remaining = this.cooldownUntil - this.now();
    if (remaining > 0) return Promise.reject(this.rateLimitError(remaining));
    const request = this.requestTicket(role, this.generation).finally(() => {
      if (this.ticketRequest === request) this.ticketRequest = undefined;
    });
    this.ticketRequest = request;
    return request;
  }

  private rateLimitError(remaining: number): RelayError {
    const minutes = Math.max(1, Math.ceil(remaining / 60_000));
    return new RelayError(
      'TICKET_RATE_LIMITED',
      `Relay ticket endpoint is rate limited; retrying automatically in about ${minutes} min`,
      { minutes },
    );
  }

  private async requestTicket(role: RelayRole, generation: number): Promise<RelayTicket> {
    const body = {
      device_id: this.deps.deviceId(),
      role,
      app_version: await this.deps.appVersion(),
      platform: await this.deps.platform(),
    };
    let data: unknown;
    try {
      try {
        data = await this.deps.api().relayTicket(body);
      } catch (error) {
        if (
          !isUnauthorized(error) ||
          !(await (this.deps.reauthenticate?.() ?? Promise.resolve(false)).catch(() => false))
        )
          throw error;
        data = await this.deps.api().relayTicket(body);
      }
    } catch (error) {
      if (generation !== this.generation) throw this.accountChanged();
      if (isRateLimited(error)) {
        this.cooldownUntil = this.now() + TICKET_COOLDOWN_MS;
        throw this.rateLimitError(TICKET_COOLDOWN_MS);
      }
      if (isNotEnabled(error)) {
        this.enabled = false;
        throw new RelayNotEnabledError();
      }
      throw error;
    }
    if (generation !== this.generation) throw this.accountChanged();
    this.cooldownUntil = 0;
    this.enabled = true;
    const ticket = parseRelayTicket(data, this.now());
    if (ticket.nodes.length === 0) throw new RelayError('NO_RELAY_NODES', 'Server returned no relay nodes');
    this.bundle = ticket;
    return ticket;
  }

  private accountChanged(): RelayError {
    return new RelayError('ACCOUNT_CHANGED', 'Account changed while fetching relay credentials; discarded');
  }

  nodes(): RelayNode[] {
    return this.bundle?.nodes ?? [];
  }

  nodeUrl(id: string): string | undefined {
    return this.nodes().find((node) => node.id === id)?.url;
  }

  ticket(): string {
    return this.bundle?.ticket ?? '';
  }

  minAppVersion(): string {
    return this.bundle?.minAppVersion ?? '';
  }

  heartbeatMs(): number {
    return this.bundle?.heartbeatMs ?? DEFAULT_HEARTBEAT_MS;
  }

  /** Every relay node except the service's own seals conversation frames; '' is no relay node. */
  requiresE2E(nodeId: string): boolean {
    return nodeId !== '' && nodeId !== ORIGIN_NODE;
  }

  /** Fetches the account's current key unless it is already here. */
  ensureKey(): Promise<void> {
    if (this.currentKey()) return Promise.resolve();
    return this.refreshKey();
  }

  /**
   * Fetches the account's current key again (after a frame named a kid this device lacks); earlier
   * keys stay for frames sealed before the rotation.
   */
  refreshKey(): Promise<void> {
    if (this.keyRequest) return this.keyRequest;
    const request = this.requestKey(this.generation).finally(() => {
      if (this.keyRequest === request) this.keyRequest = undefined;
    });
    this.keyRequest = request;
    return request;
  }

  private async requestKey(generation: number): Promise<void> {
    let data: unknown;
    try {
      data = await this.deps.api().relayE2EKey();
    } catch (error) {
      if (generation !== this.generation) throw this.accountChanged();
      if (isNotEnabled(error)) {
        this.enabled = false;
        throw new RelayNotEnabledError();
      }
      throw error;
    }
    if (generation !== this.generation) throw this.accountChanged();
    const record = (data && typeof data === 'object' ? data : {}) as Record<string, unknown>;
    const kid = record.kid;
    const encoded = record.key;
    if (typeof kid !== 'string' || !kid || typeof encoded !== 'string' || !encoded) {
      throw new RelayError('NO_E2E_KEY', 'Server returned no E2E key');
    }
    let key: Uint8Array;
    try {
      key = base64ToBytes(encoded);
    } catch {
      key = new Uint8Array(0);
    }
    if (key.length !== 32) throw new RelayError('NO_E2E_KEY', `Key must be 32 bytes, got ${key.length}`);
    // Earlier keys stay for frames sealed before a rotation.
    this.keys.set(kid, key);
    this.currentKid = kid;
  }

  currentKey(): { kid: string; key: Uint8Array } | undefined {
    const key = this.currentKid === undefined ? undefined : this.keys.get(this.currentKid);
    return key && this.currentKid !== undefined ? { kid: this.currentKid, key } : undefined;
  }

  allKeys(): ReadonlyMap<string, Uint8Array> {
    return this.keys;
  }

  private storage(): Pick<Storage, 'getItem' | 'setItem'> | null {
    try {
      return this.deps.storage();
    } catch {
      return null;
    }
  }

  private locations(): Record<string, string> {
    try {
      const parsed = JSON.parse(this.storage()?.getItem(LAST_LOCATION_KEY) ?? '{}') as unknown;
      if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
      const out: Record<string, string> = Object.create(null) as Record<string, string>;
      for (const [device, node] of Object.entries(parsed)) if (typeof node === 'string') out[device] = node;
      return out;
    } catch {
      return {};
    }
  }

  rememberLocation(deviceId: string, nodeId: string): void {
    if (!deviceId) return;
    const map = this.locations();
    if (map[deviceId] === nodeId) return;
    map[deviceId] = nodeId;
    try {
      this.storage()?.setItem(LAST_LOCATION_KEY, JSON.stringify({ ...map }));
    } catch {
      // The location only speeds up the next attach; losing it is harmless.
    }
  }

  lastKnownLocation(deviceId: string): string {
    const node = this.locations()[deviceId];
    return typeof node === 'string' ? node : '';
  }
}

/** Chooses a relay node and moves on after two failures of the current one. */
export class RelayNodePicker {
  private currentId: string | undefined;
  private readonly failures = new Map<string, number>();

  current(): string | undefined {
    return this.currentId;
  }

  private failed(id: string): boolean {
    return (this.failures.get(id) ?? 0) >= 2;
  }

  pick(nodes: readonly RelayNode[]): RelayNode | undefined {
    if (nodes.length === 0) return undefined;
    const kept = nodes.find((node) => node.id === this.currentId);
    if (kept && !this.failed(kept.id)) return kept;
    let chosen = nodes.find((node) => !this.failed(node.id));
    if (!chosen) {
      this.failures.clear();
      chosen = nodes[0]!;
    }
    this.currentId = chosen.id;
    return chosen;
  }

  markFailure(): void {
    if (this.currentId === undefined) return;
    this.failures.set(this.currentId, (this.failures.get(this.currentId) ?? 0) + 1);
  }

  markSuccess(): void {
    this.failures.clear();
  }

  reset(): void {
    this.currentId = undefined;
    this.failures.clear();
  }
}
