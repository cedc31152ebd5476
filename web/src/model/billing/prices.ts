import {
  BillingExprError,
  compileBillingExpr,
  evaluateBillingExpr,
  type BillingRule,
  type CompiledBillingExpr,
  type TokenCounts,
} from './billingExpr';

/** USD per million tokens (perCall: USD per request). */
export interface PriceFields {
  input?: number;
  output?: number;
  cached?: number;
  cacheWrite?: number;
  cacheWrite1h?: number;
  cacheWrite12h?: number;
  image?: number;
  audioIn?: number;
  audioOut?: number;
  perCall?: number;
}

/** A prompt-length range; max 0 means no upper bound. */
export interface PriceTier extends PriceFields {
  name?: string;
  min: number;
  max: number;
}

export interface ModelPrice extends PriceFields {
  billing: 'token' | 'call' | 'expr';
  tiers?: PriceTier[];
  expr?: string;
  scale?: number;
  timeFactor?: number;
  requestRules?: boolean;
}

/**
 * Decimal rounding that does not drift on binary fractions (1.0000005 → 1.000001): shift by the
 * exponent in the number's text form rather than multiplying.
 */
export function roundTo(value: number, digits: number): number {
  if (!Number.isFinite(value)) return value;
  const shift = (n: number, by: number) => {
    const [mantissa, exponent] = String(n).split('e');
    return Number(`${mantissa}e${Number(exponent ?? 0) + by}`);
  };
  const back = shift(Math.round(shift(value, digits)), -digits);
  return Object.is(back, -0) ? 0 : back;
}

const round6 = (v: number) => roundTo(v, 6);
const MILLION = 1_000_000;

const VAR_FIELDS: [string, keyof PriceFields][] = [
  ['p', 'input'],
  ['c', 'output'],
  ['cr', 'cached'],
  ['cc', 'cacheWrite'],
  ['cc1h', 'cacheWrite1h'],
  ['cc12h', 'cacheWrite12h'],
  ['img', 'image'],
  ['ai', 'audioIn'],
  ['ao', 'audioOut'],
];

const WEEK_START = Date.UTC(2026, 0, 4, 0, 0, 0);
const DEFAULT_TIME = Date.UTC(2026, 0, 4, 4, 0, 0);
const PRICE_FIELD_NAMES: (keyof PriceFields)[] = [
  'input',
  'output',
  'cached',
  'cacheWrite',
  'cacheWrite1h',
  'cacheWrite12h',
  'image',
  'audioIn',
  'audioOut',
  'perCall',
];

function derivePrices(compiled: CompiledBillingExpr, scale: number): ModelPrice {
  let when = DEFAULT_TIME;
  let timeFactor: number | undefined;
  if (compiled.usesTime) {
    let cheapest = Infinity;
    let dearest = -Infinity;
    for (let h = 0; h < 168; h += 1) {
      const at = WEEK_START + h * 3_600_000;
      const { cost } = evaluateBillingExpr(compiled, { tokens: { p: MILLION, c: MILLION, len: 0 }, now: at });
      if (cost < cheapest) {
        cheapest = cost;
        when = at;
      }
      dearest = Math.max(dearest, cost);
    }
    if (cheapest > 0 && dearest > cheapest * 1.0001) timeFactor = round6(dearest / cheapest);
  }
  const lengths = new Set<number>([0]);
  for (const t of compiled.lenThresholds) {
    for (const v of [t - 1, t, t + 1]) if (v >= 0) lengths.add(Math.round(v));
  }
  const samples = [...lengths].sort((a, b) => a - b);
  const used = new Set(compiled.vars);
  const priceAt = (len: number): Omit<PriceTier, 'min' | 'max'> => {
    const base = evaluateBillingExpr(compiled, { tokens: { len }, now: when });
    if (base.unit === 'request') {
      const tier: Omit<PriceTier, 'min' | 'max'> = {
        input: 0,
        output: 0,
        perCall: base.fixedPrice ?? base.cost / MILLION,
      };
      if (base.tier !== undefined) return { name: base.tier, ...tier };
      return tier;
    }
    const tier: Omit<PriceTier, 'min' | 'max'> = {};
    if (base.tier !== undefined) tier.name = base.tier;
    tier.input = 0;
    tier.output = 0;
    for (const [variable, field] of VAR_FIELDS) {
      if (!used.has(variable)) continue;
      const tokens: TokenCounts = { len, [variable]: MILLION };
      const withVar = evaluateBillingExpr(compiled, { tokens, now: when }).cost;
      tier[field] = round6((withVar - base.cost) / MILLION);
    }
    return tier;
  };
  const tiers: PriceTier[] = [];
  let previous = '';
  for (const len of samples) {
    const price = priceAt(len);
    const key = JSON.stringify(price);
    const last = tiers[tiers.length - 1];
    if (last && key === previous) last.max = len;
    else {
      tiers.push({ ...price, min: len, max: len });
      previous = key;
    }
  }
  const lastTier = tiers[tiers.length - 1];
  if (lastTier) lastTier.max = 0;
  for (const tier of tiers) {
    for (const field of PRICE_FIELD_NAMES) {
      const v = tier[field];
      if (typeof v === 'number') tier[field] = round6(v * scale);
    }
  }
  const first: PriceTier = tiers[0] ?? { min: 0, max: 0 };
  const record: ModelPrice = { billing: 'expr', expr: compiled.source, scale };
  for (const field of PRICE_FIELD_NAMES) {
    if (typeof first[field] === 'number') record[field] = first[field];
  }
  if (tiers.length > 1) record.tiers = tiers;
  if (timeFactor !== undefined) record.timeFactor = timeFactor;
  if (compiled.usesRequest) record.requestRules = true;
  return record;
}

/** The displayable price table of an expression; nothing when the expression is not valid. */
export function priceFromBillingExpr(source: string, scale = 1): ModelPrice | undefined {
  try {
    return derivePrices(compileBillingExpr(source), scale);
  } catch (error) {
    if (error instanceof BillingExprError) return undefined;
    throw error;
  }
}

/** Token counts of one call, in the shape metering reads. */
export interface UsageCounts {
  prompt?: number;
  completion?: number;
  cacheRead?: number;
  cacheWrite?: number;
  cacheWrite5m?: number;
  cacheWrite1h?: number;
  cacheWrite12h?: number;
  imageIn?: number;
  imageOut?: number;
  audioIn?: number;
  audioOut?: number;
  anthropic?: boolean;
}

const count = (v: number | undefined) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

function cacheWrites(u: UsageCounts): number {
  return Math.max(count(u.cacheWrite), count(u.cacheWrite5m) + count(u.cacheWrite1h) + count(u.cacheWrite12h));
}

/** Maps a call's usage onto the variables an expression reads. */
export function exprTokens(usage: UsageCounts, vars: readonly string[]): Required<Omit<TokenCounts, 'img_cr'>> {
  const uses = new Set(vars);
  const prompt = count(usage.prompt);
  const cacheRead = count(usage.cacheRead);
  const writes = cacheWrites(usage);
  const img = count(usage.imageIn);
  const ai = count(usage.audioIn);
  const imgO = count(usage.imageOut);
  const ao = count(usage.audioOut);
  let completion = count(usage.completion);
  if (usage.anthropic) {
    let w1 = Math.min(count(usage.cacheWrite1h), writes);
    let rest = writes - w1;
    let p = Math.max(0, prompt - cacheRead - writes);
    if (!uses.has('cr')) p += cacheRead;
    if (!uses.has('cc1h')) {
      rest += w1 * 1.6;
      w1 = 0;
    }
    if (!uses.has('cc')) {
      p += rest;
      rest = 0;
    }
    return { p, c: completion, len: prompt, cr: cacheRead, cc: rest, cc1h: w1, cc12h: 0, img, ai, img_o: imgO, ao };
  }
  let u = prompt;
  if (uses.has('cr')) u -= cacheRead;
  let w12 = Math.min(count(usage.cacheWrite12h), writes);
  let other = writes - w12;
  let counted = other;
  if (uses.has('cc12h')) u -= w12;
  else {
    counted += w12;
    other += 2 * w12;
    w12 = 0;
  }
  if (uses.has('cc')) u -= counted;
  else {
    u += other - counted;
    other = 0;
  }
  if (uses.has('img')) u -= img;
  if (uses.has('ai')) u -= ai;
  if (uses.has('img_o')) completion -= imgO;
  if (uses.has('ao')) completion -= ao;
  return {
    p: Math.max(0, u),
    c: Math.max(0, completion),
    len: prompt,
    cr: cacheRead,
    cc: other,
    cc1h: 0,
    cc12h: w12,
    img,
    ai,
    img_o: imgO,
    ao,
  };
}

/** USD of one call under per-token prices. */
export function tokenCost(
  price: PriceFields,
  usage: UsageCounts,
  hasImagePrice = typeof price.image === 'number',
): number {
  const n = price.input ?? 0;
  const read = price.cached ?? n;
  const w = price.cacheWrite ?? 1.25 * n;
  const w1hPrice = price.cacheWrite1h ?? 1.6 * w;
  const w12hPrice = price.cacheWrite12h ?? 2 * w;
  const prompt = count(usage.prompt);
  const cacheRead = count(usage.cacheRead);
  const writes = cacheWrites(usage);
  const w12 = Math.min(count(usage.cacheWrite12h), writes);
  const w1 = Math.min(count(usage.cacheWrite1h), writes - w12);
  const w5 = Math.min(count(usage.cacheWrite5m), writes - w12 - w1);
  const unclassified = writes - w12 - w1 - w5;
  const images = hasImagePrice ? count(usage.imageIn) : 0;
  const plain = Math.max(0, prompt - cacheRead - writes - images);
  const total =
    plain * n +
    cacheRead * read +
    (unclassified + w5) * w +
    w1 * w1hPrice +
    w12 * w12hPrice +
    images * (price.image ?? 0) +
    count(usage.completion) * (price.output ?? 0);
  return total / MILLION;
}

export function tierName(tier: PriceTier): string {
  if (tier.name) return tier.name;
  return tier.max > 0 ? `${tier.min}-${tier.max}` : `>=${tier.min}`;
}

export interface CallCost {
  usd: number;
  unit: 'token' | 'request';
  tier?: string;
  rules?: BillingRule[];
}

/** The USD cost of one call under any price record; nothing when it cannot be known. */
export function costOfUsage(
  price: ModelPrice | undefined,
  usage: UsageCounts,
  options: { now?: number | Date; requestBody?: unknown } = {},
): CallCost | undefined {
  if (!price) return undefined;
  if (price.billing === 'call')
    return typeof price.perCall === 'number' ? { usd: price.perCall, unit: 'request' } : undefined;
  if (price.billing === 'expr') {
    if (!price.expr) return undefined;
    try {
      const compiled = compileBillingExpr(price.expr);
      const tokens = exprTokens(usage, compiled.vars);
      const result = evaluateBillingExpr(compiled, {
        tokens,
        now: options.now,
        request: options.requestBody !== undefined ? { body: options.requestBody } : undefined,
      });
      const scale = price.scale && price.scale > 0 ? price.scale : 1;
      const cost: CallCost = { usd: (result.cost / MILLION) * scale, unit: result.unit };
      if (result.tier !== undefined) cost.tier = result.tier;
      const matched = result.rules.filter((r) => r.matched);
      if (matched.length > 0) cost.rules = matched;
      return cost;
    } catch {
      return undefined;
    }
  }
  const prompt = count(usage.prompt);
  const tiers = price.tiers ?? [];
  const tier = tiers.find((t) => t.min <= prompt && (t.max <= 0 || prompt <= t.max));
  if (tier && typeof tier.perCall === 'number') return { usd: tier.perCall, unit: 'request', tier: tierName(tier) };
  const laid: PriceFields = { ...price };
  if (tier) {
    for (const field of PRICE_FIELD_NAMES) if (typeof tier[field] === 'number') laid[field] = tier[field];
  }
  if (!((laid.input ?? 0) >= 0) || !((laid.output ?? 0) >= 0)) return undefined;
  if (typeof laid.input !== 'number' && typeof laid.output !== 'number') return undefined;
  const cost: CallCost = { usd: tokenCost(laid, usage), unit: 'token' };
  if (tier && tiers.length >= 2) cost.tier = tierName(tier);
  return cost;
}
