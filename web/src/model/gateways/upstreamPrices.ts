import { priceFromBillingExpr, roundTo, type ModelPrice } from '../billing/prices';

/** One model of a relay's published pricing. */
export interface UpstreamPriceItem {
  model_name: string;
  quota_type?: number;
  model_ratio?: number;
  completion_ratio?: number;
  cache_ratio?: number;
  create_cache_ratio?: number;
  image_ratio?: number;
  model_price?: number;
  billing_mode?: string;
  billing_expr?: string;
  supported_endpoint_types?: string[];
}

const r6 = (v: number) => roundTo(v, 6);

type RatioRule = [(name: string) => boolean, number, boolean];
const starts = (p: string) => (n: string) => n.startsWith(p);
const RATIO_RULES: RatioRule[] = [
  [(n) => n.endsWith('-all') || n.endsWith('-gizmo-*'), 2, false],
  [(n) => n === 'gpt-4o-2024-05-13', 3, true],
  [starts('gpt-4o-mini-tts'), 20, false],
  [starts('gpt-4o'), 4, false],
  [starts('gpt-5.4-nano'), 6.25, true],
  [starts('gpt-5.4'), 6, true],
  [(n) => n.startsWith('gpt-5') && n.includes('.'), 6, false],
  [starts('gpt-5'), 8, true],
  [starts('gpt-4.5-preview'), 2, true],
  [(n) => n.startsWith('gpt-4-turbo') || n.endsWith('gpt-4-1106') || n.endsWith('gpt-4-1105'), 3, true],
  [(n) => n === 'gpt-3.5-turbo' || (n.startsWith('gpt-3.5') && n.endsWith('0125')), 3, true],
  [(n) => n.startsWith('gpt-3.5') && n.endsWith('1106'), 2, true],
  [starts('gpt-3.5'), 4 / 3, true],
  [starts('gpt-'), 2, false],
  [(n) => n.startsWith('o1') || n.startsWith('o3'), 4, true],
  [(n) => n === 'chatgpt-4o-latest', 3, true],
  [(n) => ['claude-3', 'claude-sonnet-4', 'claude-opus-4', 'claude-haiku-4'].some((x) => n.includes(x)), 5, true],
  [starts('mistral-'), 3, true],
  [(n) => n.startsWith('gemini-1.5') || n.startsWith('gemini-2.0'), 4, true],
  [starts('gemini-2.5-pro'), 8, false],
  [(n) => n.startsWith('gemini-2.5-flash-preview') && n.endsWith('-nothinking'), 4, false],
  [starts('gemini-2.5-flash-preview'), 3.5 / 0.15, false],
  [starts('gemini-2.5-flash-lite'), 4, false],
  [(n) => n.startsWith('gemini-2.5-flash') || n.startsWith('gemini-robotics-er-1.5'), 2.5 / 0.3, false],
  [starts('gemini-3-pro-image'), 60, false],
  [starts('gemini-3-pro'), 6, false],
  [starts('gemini-'), 4, false],
  [(n) => n === 'command-r', 3, true],
  [(n) => n === 'command-r-plus', 5, true],
  [(n) => n === 'command-r-08-2024' || n === 'command-r-plus-08-2024', 4, true],
  [starts('command'), 4, false],
  [(n) => ['ERNIE-Speed-', 'ERNIE-Lite-', 'ERNIE-Character', 'ERNIE-Functions'].some((p) => n.startsWith(p)), 2, true],
  [(n) => n === 'llama2-70b-4096', 0.8 / 0.64, true],
  [(n) => n === 'llama3-8b-8192', 2, true],
  [(n) => n === 'llama3-70b-8192', 0.79 / 0.59, true],
];

function family(name: string): string {
  for (const f of ['gemini-2.5-flash-lite', 'gemini-2.5-flash', 'gemini-2.5-pro']) {
    if (name.startsWith(f) && name.includes('-thinking-')) return `${f}-thinking-*`;
  }
  if (name.startsWith('gpt-4-gizmo')) return 'gpt-4-gizmo-*';
  if (name.startsWith('gpt-4o-gizmo')) return 'gpt-4o-gizmo-*';
  return name;
}

/** The relays' own completion ratios: a locked ratio always wins, an unlocked one only as default. */
export function defaultCompletionRatio(name: string, published?: number): number {
  const fam = family(name);
  const hasPublished = typeof published === 'number' && Number.isFinite(published);
  if (fam.includes('/') && hasPublished) return published;
  const rule = RATIO_RULES.find(([test]) => test(fam));
  const [ratio, locked] = rule ? [rule[1], rule[2]] : [1, false];
  if (locked || !hasPublished) return ratio;
  return published;
}

/** Price items from a relay's ratio configuration: expressions, then per-call prices, then ratios. */
export function ratioConfigItems(data: Record<string, unknown>): Record<string, UpstreamPriceItem> {
  const map = (key: string) =>
    data[key] && typeof data[key] === 'object' ? (data[key] as Record<string, unknown>) : {};
  const exprs = map('billing_expr');
  const modes = map('billing_mode');
  const prices = map('model_price');
  const ratios = map('model_ratio');
  const completion = map('completion_ratio');
  const cache = map('cache_ratio');
  const createCache = map('create_cache_ratio');
  const image = map('image_ratio');
  const num = (v: unknown) => (typeof v === 'number' ? v : undefined);
  const items: Record<string, UpstreamPriceItem> = {};
  for (const [name, expr] of Object.entries(exprs)) {
    if (modes[name] === 'tiered_expr' && typeof expr === 'string') {
      items[name] = {
        model_name: name,
        quota_type: 0,
        model_ratio: num(ratios[name]),
        billing_mode: 'tiered_expr',
        billing_expr: expr,
      };
    }
  }
  for (const [name, price] of Object.entries(prices)) {
    if (!items[name]) items[name] = { model_name: name, quota_type: 1, model_price: num(price) };
  }
  for (const [name, ratio] of Object.entries(ratios)) {
    if (items[name]) continue;
    items[name] = {
      model_name: name,
      quota_type: 0,
      model_ratio: num(ratio),
      completion_ratio: defaultCompletionRatio(name, num(completion[name])),
      cache_ratio: num(cache[name]),
      create_cache_ratio: num(createCache[name]),
      image_ratio: num(image[name]),
    };
  }
  return items;
}

const TIER_CALL = /tier\(\s*(["'])(.*?)\1\s*,([^()]*(?:\([^()]*\)[^()]*)*)\)/g;
const TERM = /\b(p|c|cr|cc|cc1h)\s*\*\s*(\d+(?:\.\d+)?)/g;

function maxTierFromText(expr: string, ratio: number): ModelPrice | undefined {
  let best: Record<string, number> | undefined;
  let bestScore = -Infinity;
  for (const m of expr.matchAll(TIER_CALL)) {
    const coef: Record<string, number> = {};
    for (const t of (m[3] ?? '').matchAll(TERM)) coef[t[1] as string] = Number(t[2]);
    if (Object.keys(coef).length === 0) continue;
    const score = (coef.p ?? 0) + (coef.c ?? 0);
    if (score > bestScore) {
      bestScore = score;
      best = coef;
    }
  }
  if (!best) return undefined;
  const price: ModelPrice = {
    billing: 'token',
    input: r6((best.p ?? 0) * ratio),
    output: r6((best.c ?? best.p ?? 0) * ratio),
  };
  if (best.cr !== undefined) price.cached = r6(best.cr * ratio);
  return price;
}

/** The price of one upstream item under the key's group ratio; nothing for unpriced models. */
export function upstreamPrice(
  item: UpstreamPriceItem,
  quotaPerUnit = 500000,
  ratio = 1,
): { price?: ModelPrice; note?: 'upstream' | 'expr-max-tier' | 'sentinel' } {
  const expr = item.billing_mode === 'tiered_expr' && item.billing_expr ? item.billing_expr : undefined;
  if (expr) {
    const price = priceFromBillingExpr(expr, ratio);
    if (price) return { price, note: 'upstream' };
  }
  if (item.quota_type === 1) {
    if (typeof item.model_price === 'number' && item.model_price > 0)
      return { price: { billing: 'call', perCall: r6(item.model_price * ratio) }, note: 'upstream' };
    return {};
  }
  if (expr) {
    const price = maxTierFromText(expr, ratio);
    if (price) return { price, note: 'expr-max-tier' };
  }
  const modelRatio = item.model_ratio;
  if (modelRatio === 37.5) return { note: 'sentinel' };
  if (typeof modelRatio !== 'number' || !(modelRatio > 0)) return {};
  const perMillion = (v: number) => r6(((v * 1_000_000) / quotaPerUnit) * ratio);
  const valid = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v >= 0;
  const price: ModelPrice = {
    billing: 'token',
    input: perMillion(modelRatio),
    output: perMillion(
      modelRatio * (typeof item.completion_ratio === 'number' && item.completion_ratio > 0 ? item.completion_ratio : 1),
    ),
  };
  if (valid(item.cache_ratio)) price.cached = perMillion(modelRatio * item.cache_ratio);
  if (valid(item.create_cache_ratio)) price.cacheWrite = perMillion(modelRatio * item.create_cache_ratio);
  if (typeof item.image_ratio === 'number' && item.image_ratio !== 1)
    price.image = perMillion(modelRatio * item.image_ratio);
  return { price, note: 'upstream' };
}
