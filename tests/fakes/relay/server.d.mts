import type { FakeService } from '../service/server.mjs';

export interface RelayFakeState {
  /** How the ticket endpoint answers. */
  ticketAnswer: 'ok' | 'not-enabled' | 'not-found' | 'rate-limited' | 'busy';
  ticketTtlSeconds: number;
  heartbeatSeconds: number;
  minAppVersion: string;
  /** Node ids listed in tickets, in order; "origin" is unsealed, every other id seals. */
  nodes: string[];
  /** `RelayLimits` overrides sent in "auth.ok"; null sends none. */
  limits: Record<string, unknown> | null;
  /** Adds the controller's ticket device id to "peer.online" for the executor (off by default). */
  peerOnlineDeviceId: boolean;
  /** Push-send refuses (HTTP 401) calls without a valid runtime token as Bearer. */
  pushRequiresBearer: boolean;
  authTimeoutMs: number;
}

export interface RelayConnectionView {
  id: string;
  node: string;
  fallback: boolean;
  authed: boolean;
  role: '' | 'executor' | 'controller';
  uid: number | undefined;
  deviceId: string;
  /** The executor this controller is paired with, as "uid/deviceId". */
  paired: string | null;
}

export interface FakeRelay {
  state: RelayFakeState;
  tickets: Map<string, { uid: number; deviceId: string; role: string; expiresAt: number }>;
  beats: Record<string, unknown>[];
  pushes: { uid: number; authorization: string | null; body: Record<string, unknown> | null; raw: string }[];
  /** Every frame received after the upgrade, with its raw text. */
  traffic: { node: string; fallback: boolean; role: string; type: string; cid?: unknown; text: string }[];
  presence: Map<string, { uid: number; deviceId: string; relayId: string; deviceInfo: unknown; appVersion: string; online: boolean; at: number }>;
  nodeUrl(id: string): string;
  issueTicket(ticket: { uid: number; deviceId: string; role: 'executor' | 'controller'; ttlSeconds?: number }): string;
  fallbackUrl: string;
  keysOf(uid: number): { kid: string; key: Buffer }[];
  rotateKey(uid: number): { kid: string; key: Buffer };
  connections(): RelayConnectionView[];
  stall(node?: string, on?: boolean): void;
  refuse(node?: string, on?: boolean): void;
  drop(node?: string): void;
  inject(filter: (conn: { role: string; node: string; deviceId: string; uid: number | undefined }) => boolean, frame: { type: string; id?: string; cid?: string; payload?: unknown }): void;
  waitFor(predicate: () => boolean, timeoutMs?: number): Promise<void>;
  detach(): Promise<void>;
}

export interface FakeRelayOptions {
  ticketTtlSeconds?: number;
  heartbeatSeconds?: number;
  minAppVersion?: string;
  nodes?: string[];
  limits?: Record<string, unknown> | null;
  authTimeoutMs?: number;
}

export function attachFakeRelay(service: FakeService, options?: FakeRelayOptions): FakeRelay;
export function startFakeRelay(
  options?: FakeRelayOptions & { service?: Parameters<typeof import('../service/server.mjs').startFakeService>[0] },
): Promise<{ service: FakeService; relay: FakeRelay; close(): Promise<void> }>;
