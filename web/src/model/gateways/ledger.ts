/**
 * The gateway ledger: one entry per metered gateway call (tokens, the estimated or exact cost, the
 * upstream's own cost once reconciled), at most LEDGER_PER_GATEWAY per gateway, saved a moment
 * after the last change in "gateway-ledger.json".
 */
import { costOfUsage, roundTo, type UsageCounts } from '../billing/prices';
import type { DocBackend } from '../catalog/docBackend';
import type { CallUsage, ModelRequest, ModelResponse } from '../types';
import type { UpstreamLogRow } from './discovery';
import type { GatewayRecord } from './types';

const LEDGER_PER_GATEWAY = 400;
const SAVE_DELAY_MS = 2000;

export interface GatewayLedgerEntry {
  at: number;
  gatewayId: string;
  model: string;
  requestId?: string;
  prompt: number;
  completion: number;
  cacheRead?: number;
  cacheWrite?: number;
  usd?: number;
  exact: boolean;
  tier?: string;
  actualUsd?: number;
  actualTier?: string;
}

export interface GatewayBill {
  entries: GatewayLedgerEntry[];
  upstreamCount?: number;
  unmatched?: { count: number; usd: number };
  reconcileError?: string;
}

export const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

export class GatewayLedger {
  private entries: GatewayLedgerEntry[] = [];
  private loaded = false;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly backend: DocBackend,
    private readonly now: () => number,
  ) {}

  /** Reads the saved entries once; entries recorded before that stay after them. */
  async load(): Promise<void> {
    if (this.loaded) return;
    this.loaded = true;
    try {
      const raw = await this.backend.read();
      if (Array.isArray(raw)) this.entries = [...(raw as GatewayLedgerEntry[]), ...this.entries];
    } catch {
      // an unreadable ledger starts empty
    }
  }

  private scheduleSave(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.backend.write(this.entries).catch(() => undefined);
    }, SAVE_DELAY_MS);
  }

  /** Writes a pending save at once. */
  async flush(): Promise<void> {
    if (!this.timer) return;
    clearTimeout(this.timer);
    this.timer = null;
    await this.backend.write(this.entries).catch(() => undefined);
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer);
  }

  all(): GatewayLedgerEntry[] {
    return [...this.entries];
  }

  /** The latest 200 entries of a gateway, newest first. */
  latestOf(gatewayId: string): GatewayLedgerEntry[] {
    return this.entries
      .filter((e) => e.gatewayId === gatewayId)
      .slice(-200)
      .reverse();
  }

  /** Drops a removed gateway's entries. */
  async forget(gatewayId: string): Promise<void> {
    await this.load();
    this.entries = this.entries.filter((e) => e.gatewayId !== gatewayId);
    this.scheduleSave();
  }

  /** Lays the upstream's own costs over the entries with the same request ids. */
  reconcile(gatewayId: string, rows: UpstreamLogRow[], quotaPerUnit: number): { count: number; usd: number } {
    const byRequest = new Map(rows.filter((r) => r.requestId).map((r) => [r.requestId as string, r]));
    const mine = this.entries.filter((e) => e.gatewayId === gatewayId);
    let changed = false;
    const matched = new Set<string>();
    for (const entry of mine) {
      const row = entry.requestId ? byRequest.get(entry.requestId) : undefined;
      if (!row) continue;
      matched.add(entry.requestId as string);
      const usd = row.quota / quotaPerUnit;
      if (entry.actualUsd !== usd || entry.actualTier !== row.tier) {
        entry.actualUsd = usd;
        if (row.tier !== undefined) entry.actualTier = row.tier;
        changed = true;
      }
    }
    if (changed) this.scheduleSave();
    const first = mine.length > 0 ? Math.min(...mine.map((e) => e.at)) : undefined;
    const unmatched = rows.filter(
      (r) =>
        !(r.requestId && matched.has(r.requestId)) && (first === undefined || r.createdAt * 1000 >= first - 60_000),
    );
    return { count: unmatched.length, usd: unmatched.reduce((sum, r) => sum + r.quota / quotaPerUnit, 0) };
  }

  /**
   * Records a successful call of `gateway` and adds its cost to the usage: the upstream's own cost
   * when it reports one (exact), else an estimate from the model's price.
   */
  async meter(
    request: Pick<ModelRequest, 'model'>,
    response: ModelResponse,
    gatewayId: string,
    gateway: () => GatewayRecord | undefined,
    creditsPerUsd: () => number,
    exchange: { requestId?: string; body?: unknown },
  ): Promise<ModelResponse> {
    const usage = response.usage;
    if (!usage) return response;
    await this.load();
    const g = gateway();
    const model = g?.models.find((m) => m.id === request.model);
    const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
    const counts: UsageCounts = {
      prompt: num(usage.prompt_tokens),
      completion: num(usage.completion_tokens),
      cacheRead: num(usage.cache_read_input_tokens),
      cacheWrite: num(usage.cache_creation_input_tokens),
      cacheWrite5m: num(usage.cache_creation_5m_input_tokens),
      cacheWrite1h: num(usage.cache_creation_1h_input_tokens),
      cacheWrite12h: num(usage.cache_creation_12h_input_tokens),
      imageIn: num(usage.image_input_tokens),
      anthropic: response.transportUsed === 'claude',
    };
    const upstream = usage.upstream_cost_usd;
    const exact = typeof upstream === 'number' && Number.isFinite(upstream);
    let usd: number | undefined;
    let tier: string | undefined;
    if (exact) usd = upstream;
    else {
      const cost = costOfUsage(model?.manualPrice ?? model?.price, counts, {
        now: this.now(),
        requestBody: exchange.body,
      });
      usd = cost?.usd;
      tier = cost?.tier;
    }
    const entry: GatewayLedgerEntry = {
      at: this.now(),
      gatewayId,
      model: request.model,
      prompt: counts.prompt ?? 0,
      completion: counts.completion ?? 0,
      exact,
    };
    if (exchange.requestId) entry.requestId = exchange.requestId;
    if (counts.cacheRead) entry.cacheRead = counts.cacheRead;
    if (counts.cacheWrite) entry.cacheWrite = counts.cacheWrite;
    if (usd !== undefined) entry.usd = usd;
    if (tier !== undefined) entry.tier = tier;
    this.entries.push(entry);
    const mine = this.entries.filter((e) => e.gatewayId === gatewayId);
    if (mine.length > LEDGER_PER_GATEWAY) {
      const drop = new Set(mine.slice(0, mine.length - LEDGER_PER_GATEWAY));
      this.entries = this.entries.filter((e) => !drop.has(e));
    }
    this.scheduleSave();
    const extended: CallUsage = { ...usage, estimated: !exact };
    if (usd !== undefined) {
      const multiplier = positive(g?.priceMultiplier) ? g.priceMultiplier : 1;
      extended.credits = roundTo(usd * multiplier * creditsPerUsd(), 4);
      extended.cost_usd = roundTo(usd, 8);
    } else delete extended.credits;
    if (tier !== undefined) extended.billing_tier = tier;
    if (exchange.requestId) extended.upstream_request_id = exchange.requestId;
    return { ...response, usage: extended };
  }
}
