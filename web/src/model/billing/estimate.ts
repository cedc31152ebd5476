/** A service model row's price fields that the estimate reads. */
export interface PricedRow {
  type?: string;
  price?: number;
  input_price?: number;
  output_price?: number;
  tiers?: { min: number; max: number; input?: number; output?: number }[];
}

export interface PricingConfig {
  price_multiplier?: number;
  group_multiplier?: number;
  usd_to_cny_rate?: number;
}

export interface CreditSettings {
  cnyToCreditsRate?: number;
}

/** The usage of a turn (one or more calls). */
export interface TurnUsage {
  prompt_tokens?: number;
  completion_tokens?: number;
  credits?: number;
  estimated?: boolean;
  cost_usd?: number;
  calls?: number;
  cache_read_input_tokens?: number;
  cache_creation_input_tokens?: number;
}

export interface CreditEstimate {
  credits: number;
  estimated: boolean;
  usd?: number;
  calls?: number;
}

const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;
const orOne = (v: unknown) => (positive(v) ? v : 1);

/** Credits of a turn: the reported credits when there are any, else an estimate from the row's prices. */
export function estimateCredits(
  usage: TurnUsage,
  row: PricedRow | undefined,
  pricing: PricingConfig = {},
  settings: CreditSettings = {},
): CreditEstimate | undefined {
  if (typeof usage.credits === 'number' && Number.isFinite(usage.credits)) {
    const answer: CreditEstimate = { credits: usage.credits, estimated: usage.estimated === true };
    if (typeof usage.cost_usd === 'number') answer.usd = usage.cost_usd;
    return answer;
  }
  if (!row) return undefined;
  const calls = positive(usage.calls) ? usage.calls : 1;
  if (row.type === 'times') {
    const each = positive(row.input_price) ? row.input_price : row.price;
    if (typeof each !== 'number') return undefined;
    return { credits: each * calls, estimated: true, calls };
  }
  const prompt = usage.prompt_tokens ?? 0;
  const completion = usage.completion_tokens ?? 0;
  if (prompt === 0 && completion === 0) return undefined;
  const tier = row.tiers?.find((t) => t.min <= prompt && (t.max <= 0 || prompt <= t.max));
  const input = tier?.input ?? row.input_price ?? row.price;
  if (typeof input !== 'number') return undefined;
  const output = tier?.output ?? row.output_price ?? input;
  const multiplier = orOne(pricing.price_multiplier) * orOne(pricing.group_multiplier);
  const raw = prompt * input + completion * output;
  if (row.type === 'token') return { credits: raw * multiplier, estimated: true };
  const perUsd =
    orOne(pricing.usd_to_cny_rate) * (positive(settings.cnyToCreditsRate) ? settings.cnyToCreditsRate : 20000);
  return { credits: (raw / 1_000_000) * multiplier * perUsd, estimated: true };
}

export interface CacheHitRate {
  read: number;
  write: number;
  total: number;
  rate: number;
}

export function formatCredits(credits: number, locale = 'en-US'): string {
  if (credits <= 0) return '0';
  if (credits >= 1000) return Math.round(credits).toLocaleString(locale);
  if (credits >= 1) return credits.toFixed(1).replace(/\.0$/, '');
  return credits.toFixed(2);
}

export function formatUsd(usd: number, locale = 'en-US'): string {
  if (usd <= 0) return '$0';
  if (usd >= 100) return `$${Math.round(usd).toLocaleString(locale)}`;
  if (usd >= 1) return `$${usd.toFixed(2).replace(/\.?0+$/, '')}`;
  return `$${Number(usd.toPrecision(4))}`;
}
