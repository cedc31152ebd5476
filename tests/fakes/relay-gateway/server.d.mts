import type { IncomingMessage, ServerResponse } from 'node:http';

export interface RelayModelSpec {
  formats?: ('openai' | 'claude' | 'responses' | 'gemini')[];
  tools?: boolean;
  vision?: boolean;
  reasoning?: string;
  maxTokensParam?: 'max_tokens' | 'max_completion_tokens';
  disabled?: boolean;
  endpointTypes?: string[];
  usage?: { input?: number; output?: number; cacheRead?: number; cacheWrite?: number };
  upstreamCostUsd?: number;
  modelRatio?: number;
  completionRatio?: number;
  perCall?: number;
  billingExpr?: string;
  logQuota?: number;
}

export interface RelayRequest {
  method: string;
  path: string;
  query: string;
  headers: Record<string, string | string[] | undefined>;
  body: any;
}

export interface RelayState {
  key: string;
  kind: 'newapi' | 'oneapi' | 'shellapi' | 'plain';
  status: Record<string, unknown>;
  models: Record<string, RelayModelSpec>;
  pricing?: unknown[] | null;
  groupRatio: Record<string, number>;
  ratioConfig?: Record<string, unknown>;
  userGroups?: Record<string, { ratio: number }>;
  group: string;
  balance?: { hardLimit: number; totalUsage?: number };
  logs: Record<string, unknown>[];
}

export interface RelayGateway {
  url: string;
  port: number;
  state: RelayState;
  requests: RelayRequest[];
  addRoute(method: string, path: string, handler: (req: IncomingMessage, res: ServerResponse, ctx: { url: URL; body: any; json(status: number, value: unknown, headers?: Record<string, string>): void }) => void): void;
  upstreamRequests(): RelayRequest[];
  close(): Promise<void>;
}

export function startRelayGateway(options?: Partial<Omit<RelayState, 'logs'>> & { port?: number }): Promise<RelayGateway>;
