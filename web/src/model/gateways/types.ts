import type { ModelPrice } from '../billing/prices';
import type { ModelCapability } from '../capability';

export type GatewayAuthStyle = 'bearer' | 'x-api-key' | 'x-goog-api-key' | 'none';
export type GatewayFormat = 'openai' | 'claude' | 'gemini';

export interface GatewayEndpoints {
  openai: string;
  claude?: string;
  gemini?: string;
}

export type GatewayAuth = Record<GatewayFormat, GatewayAuthStyle>;

export type ProxyChoice = { mode: 'inherit' } | { mode: 'direct' } | { mode: 'custom'; url: string };

export interface GatewayModelEntry {
  id: string;
  price?: ModelPrice;
  priceNote?: 'upstream' | 'expr-max-tier' | 'sentinel';
  endpoints?: string[];
  manualPrice?: ModelPrice;
  hidden?: boolean;
  cap?: ModelCapability;
  capAt?: number;
  capRev?: number;
}

export type ProbeSlot = 'queued' | 'running';

export interface ProbeState {
  gating: boolean;
  startedAt: number;
  total: number;
  pending: Record<string, ProbeSlot>;
}

/** One external gateway as stored in "gateways.json". */
export interface GatewayRecord {
  id: string;
  name: string;
  baseUrl: string;
  kind: string;
  endpoints: GatewayEndpoints;
  auth: GatewayAuth;
  version?: string;
  systemName?: string;
  quotaPerUnit?: number;
  models: GatewayModelEntry[];
  modelsAt?: number;
  pricesAt?: number;
  balance?: { usd: number; at: number };
  upstreamGroup?: string;
  upstreamGroupRatio?: number;
  proxy: ProxyChoice;
  priceMultiplier: number;
  enabled: boolean;
  createdAt: number;
  updatedAt: number;
  notes?: string[];
  probe?: ProbeState;
}

export interface GatewayKeyStatus {
  present: boolean;
  hint?: string;
}

export type GatewayView = GatewayRecord & { key: GatewayKeyStatus };

export type StepId = 'connect' | 'models' | 'prices' | 'balance';
export type StepStatus = 'running' | 'pending' | 'done' | 'failed' | 'skipped';

export interface ProgressStep {
  id: StepId;
  status: StepStatus;
  info?: unknown;
  error?: string;
}

export interface GatewayProgress {
  steps: ProgressStep[];
}

export const RELAY_KINDS = new Set(['newapi', 'oneapi', 'shellapi']);
export const isRelayKind = (kind: string) => RELAY_KINDS.has(kind);
