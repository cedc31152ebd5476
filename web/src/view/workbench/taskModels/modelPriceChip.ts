/** The short price chip of a model and its tooltip lines, from the service's price data. */
import type { ModelRow } from '../../../model/catalog/types';
import { t } from '../../../core/i18n/i18n';
import { formatUsd } from '../../../model/billing/estimate';

export interface PriceContext {
  /** The user's pricing settings: price_multiplier × group_multiplier (each 1 when absent). */
  priceMultiplier?: number;
  groupMultiplier?: number;
  /** Credits per US dollar. */
  creditsPerUsd: number;
  locale?: string;
}

export interface PriceChip {
  chip: string;
  lines: string[];
}

const round2 = (n: number) => Math.round(n * 100) / 100;
const num = (n: number, locale = 'en-US') => round2(n).toLocaleString(locale, { maximumFractionDigits: 2 });
const usd = (n: number, locale?: string) => formatUsd(n, locale);
const tx = (key: string, params?: Record<string, unknown>) => t(`taskModels:price.${key}`, params);
const known = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

type Tier = NonNullable<ModelRow['tiers']>[number];

/** "  name · min–max tok → ↑in ↓out ⟳cached", or "≥min" when the tier has no upper bound. */
export function tierLine(tier: Tier, format: (n: number) => string): string {
  const name = typeof tier.name === 'string' && tier.name ? `${tier.name} · ` : '';
  const range = tier.max === 0 ? `≥${tier.min}` : `${tier.min}–${tier.max}`;
  const cached = known(tier.cached) ? ` ⟳${format(tier.cached)}` : '';
  return `  ${name}${range} tok → ↑${format(tier.input ?? 0)} ↓${format(tier.output ?? 0)}${cached}`;
}

export function modelPriceChip(row: ModelRow, context: PriceContext): PriceChip | null {
  const locale = context.locale;
  const tiers = row.tiers?.length ? row.tiers : undefined;
  const first = tiers?.[0];
  const timeLine =
    known(row.time_factor) && row.time_factor > 1 ? [tx('timeFactor', { factor: num(row.time_factor, locale) })] : [];

  if (row.price_currency === 'usd') {
    const ratio = known(row.group_ratio_included)
      ? [tx('groupRatio', { ratio: num(row.group_ratio_included, locale) })]
      : [];
    if (row.type === 'times') {
      if (!known(row.usd_per_call)) return null;
      const price = usd(row.usd_per_call, locale);
      return { chip: tx('perCallChip', { price }), lines: [tx('perCallUsd', { price }), ...ratio] };
    }
    const input = first?.input ?? row.input_price ?? row.price;
    if (!known(input)) return null;
    const output = first?.output ?? row.output_price ?? 0;
    const cached = (first?.cached as number | undefined) ?? row.cached_price;
    const write = (first?.cache_write as number | undefined) ?? row.cache_write_price;
    const lines = [
      tx('usdHead'),
      tx('input', { price: usd(input, locale) }),
      tx('output', { price: usd(output, locale) }),
      ...(known(cached) ? [tx('cacheRead', { price: usd(cached, locale) })] : []),
      ...(known(write) ? [tx('cacheWrite', { price: usd(write, locale) })] : []),
      ...(tiers ? [tx('tiered'), ...tiers.map((tier) => tierLine(tier, (n) => usd(n, locale)))] : []),
      ...timeLine,
      ...ratio,
    ];
    const chip = `${tiers ? `${tx('tieredChip')} ` : ''}↑${usd(input, locale)} ↓${usd(output, locale)}/1M`;
    return { chip, lines };
  }

  if (row.type === 'times') {
    const credits = num(row.price ?? 0, locale);
    return row.price_unit === 'second'
      ? { chip: tx('perSecondChip', { credits }), lines: [tx('perSecond', { credits })] }
      : { chip: tx('perCallCreditsChip', { credits }), lines: [tx('perCallCredits', { credits })] };
  }
  if (row.type === 'token') {
    const credits = num(row.price ?? 0, locale);
    return { chip: tx('perTokenChip', { credits }), lines: [tx('perToken', { credits })] };
  }

  const base = first?.input ?? row.input_price ?? row.price;
  if (!known(base)) return null;
  const multiplier = (context.priceMultiplier ?? 1) * (context.groupMultiplier ?? 1);
  const rate = context.creditsPerUsd;
  const scaled = (n: number) => n * multiplier;
  const pair = (n: number) => ({ credits: num(scaled(n) * rate, locale), usd: usd(scaled(n), locale) });
  const output = first?.output ?? row.output_price ?? 0;
  const cached = (first?.cached as number | undefined) ?? row.cached_price;
  const write = (first?.cache_write as number | undefined) ?? row.cache_write_price;
  const lines = [
    multiplier === 1 ? tx('creditsHead') : tx('creditsHeadMultiplier', { multiplier: num(multiplier, locale) }),
    tx('inputCredits', pair(base)),
    tx('outputCredits', pair(output)),
    ...(known(cached) ? [tx('cachedCredits', pair(cached))] : []),
    ...(known(write) ? [tx('cacheWriteCredits', pair(write))] : []),
    ...(tiers ? [tx('tiered'), ...tiers.map((tier) => tierLine(tier, (n) => num(scaled(n) * rate, locale)))] : []),
    ...timeLine,
    tx('converted', { credits: num(rate, locale) }),
  ];
  const chip = `${tiers ? `${tx('tieredChip')} ` : ''}↑${pair(base).credits} ↓${pair(output).credits} ${tx('creditsPerMillion')}`;
  return { chip, lines };
}
