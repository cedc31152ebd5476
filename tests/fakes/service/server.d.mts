import type { IncomingMessage, ServerResponse } from 'node:http';
import type { Duplex } from 'node:stream';
import type { ModelProvider } from '../model-provider/server.mjs';

export const SESSION_COOKIE: string;
export function md5Hex(text: string): string;

export interface FakeUserSpec {
  email: string;
  password?: string;
  passwordMd5?: string;
  uid?: number;
  credits?: number;
  settings?: Record<string, unknown>;
  checkinCredits?: number;
}

export interface FakeAccount {
  uid: number;
  email: string;
  passwordMd5: string;
  credits: number;
  settings: Record<string, unknown>;
  checkinCredits: number;
  /** Bodies of "/user/logins/describe". */
  sessions: unknown[];
  /** Credit ledger rows, oldest first ("/user/credits/list" answers them newest first). */
  ledger: FakeLedgerRow[];
  /** API keys with their full secrets; the service lists only hints. */
  apiKeys: FakeApiKey[];
}

export interface FakeLedgerRow {
  id: number;
  created_at: string;
  model: string;
  credits: number;
  tokens: number;
  source: string;
  type: string;
  error: string;
}

export interface FakeApiKey {
  id: number;
  title: string;
  group_code: string;
  models: string;
  tokens: number | null;
  is_admin: number;
  secret: string;
}

export interface FakeCatalog {
  config: Record<string, unknown>;
  groups: { code: string; name?: string; multiplier?: number; is_default?: boolean; models: string[]; caps?: Record<string, unknown>; [k: string]: unknown }[];
  models: { model: string; [k: string]: unknown }[];
  groupPricing: Record<string, Record<string, unknown>>;
  pricingConfig: Record<string, unknown>;
  modelPerf: Record<string, unknown>;
  prompts: unknown;
}

export interface FakeServiceRequest {
  method: string;
  /** Relative to "/api". */
  path: string;
  query: string;
  headers: Record<string, string | string[] | undefined>;
  body: any;
  raw: string;
  at: number;
}

export interface RouteContext {
  req: IncomingMessage;
  res: ServerResponse;
  body: any;
  raw: string;
  query: URLSearchParams;
  path: string;
  record: FakeServiceRequest;
  url: URL;
}

export interface RouteHelpers {
  ok(res: ServerResponse, data?: unknown, headers?: Record<string, string>): void;
  fail(res: ServerResponse, code: number, msg: string, status?: number): void;
  send(res: ServerResponse, status: number, body: unknown, headers?: Record<string, string>): void;
  sessionUid(req: IncomingMessage): number | undefined;
  userByUid(uid: number): FakeAccount | undefined;
  bearer(req: IncomingMessage): string | undefined;
  runtimeTokens: Map<string, { uid: number; group: string; deviceId: string; expiresAt: number }>;
  catalog: FakeCatalog;
  startSession(uid: number): { sid: string; cookie: string };
  now(): number;
}

export type Failure = { code?: number; msg?: string; status?: number } | { text: string; status?: number; contentType?: string } | { drop: true };

export interface FeedbackRecord {
  id: number;
  uid: number;
  body: Record<string, unknown>;
  createdAt: number;
}

export type ShareKind = 'skill' | 'mcp' | 'conversation' | 'achievement' | 'invite' | 'agent' | 'board';

/** A share kept by the fake: created through "/user/quorvik/share/create" or `addShare`. */
export interface ShareRecord {
  id: string;
  /** The sharer's account; null for a share added without one. */
  uid: number | null;
  kind: ShareKind;
  title: string;
  summary: string;
  author_name: string;
  payload: any;
  /** The last create body received for it (null when added by a test). */
  body: any;
  views: number;
  /** "view", "install" and "copy" events as received, with their order number. */
  events: { event: 'view' | 'install' | 'copy'; vid: string; client: string; at: number; seq: number }[];
  createdAt: number;
}

export interface CheckinRecord {
  uid: number;
  token: string | null;
  body: Record<string, unknown>;
  /** The 33 slots decoded with the risk session, "undecodable", or null without risk data. */
  risk: unknown[] | 'undecodable' | null;
}

export interface QrEntry {
  code: string;
  secret: string;
  status: string;
  requester: Record<string, unknown>;
  requestedAt: number;
  expiresAt: number;
  token: string | null;
  ip: string;
}

/** A queued answer: JSON (a value, or for video status checks a function of the task) or a text page. */
export type FakeMediaAnswer =
  | { status?: number; json: unknown | ((task: { id: string; url?: string }) => unknown) }
  | { status?: number; text: string; contentType?: string };

export interface FakeMedia {
  images: FakeMediaAnswer[];
  polls: FakeMediaAnswer[];
  files: Map<string, { bytes: Buffer; type: string }>;
  submissions: (
    | { protocol: 'openai-videos'; contentType: string; fields: Record<string, string> }
    | { protocol: 'hailuo'; body: Record<string, unknown> }
  )[];
  uploads: { name: string; type: string; bytes: Buffer }[];
  fileOrigin: string;
  nextResult: Buffer | null;
}

export function pngOf(width: number, height: number, rgb?: [number, number, number]): Buffer;
export function mp4Of(size?: number): Buffer;

export interface FakeService {
  url: string;
  port: number;
  apiBase: string;
  openaiBase: string;
  provider: ModelProvider;
  catalog: FakeCatalog;
  requests: FakeServiceRequest[];
  media: FakeMedia;
  service: {
    risk: { enabled: boolean; key?: number[]; perm?: number[]; field?: string };
    deviceTokenTtlSeconds: number;
    verificationCode: string;
    qrTtlSeconds?: number;
    checkins: CheckinRecord[];
    /** Every feedback report received ("/app/feedback"), oldest first. */
    feedback: FeedbackRecord[];
    /** Every share, oldest first; deleting one removes it. */
    shares: ShareRecord[];
    /** Answers of the web search ("/session/agent-search", "/session/websearch") and page reader ("/session/read-url"). */
    web: {
      search: { provider?: string; answer?: string; credits?: number; results: { url: string; title?: string; snippet?: string }[] };
      pages: Record<string, { text: string; via?: string; title?: string }>;
    };
  };
  users: Map<string, FakeAccount>;
  refreshTokens: Map<string, number>;
  runtimeTokens: Map<string, { uid: number; group: string; deviceId: string; expiresAt: number }>;
  qr: Map<string, QrEntry>;
  addUser(profile: FakeUserSpec): FakeAccount;
  /** Adds a ledger row (defaults: now, source "quorvik", type "consume", no tokens, no error). */
  addLedger(account: FakeAccount, row: Partial<FakeLedgerRow> & { model: string; credits: number }): FakeLedgerRow;
  issueLoginToken(email: string): string;
  /** Adds a share (a random id unless given; `uid` the sharer, none by default). */
  addShare(fields: {
    kind: ShareKind;
    id?: string;
    uid?: number | null;
    title?: string;
    summary?: string;
    author_name?: string;
    payload?: unknown;
    views?: number;
  }): ShareRecord;
  requestsTo(path: string): FakeServiceRequest[];
  addRoute(method: string, path: string | RegExp, handler: (ctx: RouteContext, helpers: RouteHelpers) => void | Promise<void>): void;
  failNext(method: string, path: string, failure: Failure): void;
  /** Adds a WebSocket upgrade handler; it answers true when it took the request. Answers its removal. */
  onUpgrade(handler: (req: IncomingMessage, socket: Duplex, head: Buffer) => boolean): () => void;
  dropSessions(): void;
  setClock(now: () => number): void;
  now(): number;
  expireQr(code: string): void;
  close(): Promise<void>;
}

export function defaultCatalog(): FakeCatalog;
export function startFakeService(options?: { port?: number; users?: FakeUserSpec[]; catalog?: FakeCatalog; provider?: ModelProvider; now?: () => number }): Promise<FakeService>;
