import type { ModelRow } from '../../../model/catalog/types';
import { modelPriceChip } from './modelPriceChip';

const rate = { creditsPerUsd: 100 };

test.each<[string, ModelRow, { priceMultiplier?: number; groupMultiplier?: number }, string | null, string[]]>([
  [
    'credits per million with a 1.5 multiplier',
    { model: 'm', input_price: 2, output_price: 4 },
    { priceMultiplier: 1.5 },
    '↑300 ↓600 credits/1M',
    [
      'Official pricing · per million tokens (×1.5)',
      'Input: 300 credits ($3)',
      'Output: 600 credits ($6)',
      'Converted at $1 = 100 credits',
    ],
  ],
  [
    'both multipliers and cache prices',
    { model: 'm', input_price: 1, output_price: 2, cached_price: 0.1, cache_write_price: 1.25 },
    { priceMultiplier: 2, groupMultiplier: 0.5 },
    '↑100 ↓200 credits/1M',
    [
      'Official pricing · per million tokens',
      'Input: 100 credits ($1)',
      'Output: 200 credits ($2)',
      'Cached: 10 credits ($0.1)',
      'Cache write: 125 credits ($1.25)',
      'Converted at $1 = 100 credits',
    ],
  ],
  [
    'tiers, one open-ended, and a time factor',
    {
      model: 'm',
      input_price: 9,
      tiers: [
        { min: 0, max: 200000, input: 1, output: 2, cached: 0.5, name: 'short' },
        { min: 200000, max: 0, input: 2, output: 4 },
      ],
      time_factor: 2,
    },
    {},
    'Tiered ↑100 ↓200 credits/1M',
    [
      'Official pricing · per million tokens',
      'Input: 100 credits ($1)',
      'Output: 200 credits ($2)',
      'Cached: 50 credits ($0.5)',
      'Tiered pricing:',
      '  short · 0–200000 tok → ↑100 ↓200 ⟳50',
      '  ≥200000 tok → ↑200 ↓400',
      'Some hours cost more, up to ×2 (prices above are the cheapest hours)',
      'Converted at $1 = 100 credits',
    ],
  ],
  [
    'USD tokens with a group ratio',
    { model: 'm', price_currency: 'usd', input_price: 3, output_price: 15.004, group_ratio_included: 1.2 },
    {},
    '↑$3 ↓$15/1M',
    ['Upstream pricing · USD quota per 1M tokens', 'Input: $3', 'Output: $15', 'Upstream group ratio ×1.2 included'],
  ],
  [
    'USD per call',
    { model: 'm', price_currency: 'usd', type: 'times', usd_per_call: 0.04 },
    {},
    '$0.04/call',
    ['Per call · $0.04/call (upstream USD quota)'],
  ],
  [
    'USD below a cent keeps its digits and large USD prices are grouped',
    { model: 'm', price_currency: 'usd', input_price: 0.075, output_price: 1234.5 },
    {},
    '↑$0.075 ↓$1,235/1M',
    ['Upstream pricing · USD quota per 1M tokens', 'Input: $0.075', 'Output: $1,235'],
  ],
  ['USD per call without a price', { model: 'm', price_currency: 'usd', type: 'times' }, {}, null, []],
  [
    'credits per second of video',
    { model: 'v', type: 'times', price_unit: 'second', price: 120 },
    {},
    '120 credits/sec',
    ['Billed per second · 120 credits/sec of generated video'],
  ],
  [
    'credits per call',
    { model: 'i', type: 'times', price: 800 },
    {},
    '800 credits/call',
    ['Billed per call · 800 credits/call'],
  ],
  [
    'credits per token',
    { model: 't', type: 'token', price: 0.5 },
    {},
    '0.5 credits/tok',
    ['Billed per token · 0.5 credits/token'],
  ],
  ['no input price', { model: 'm', output_price: 3 }, {}, null, []],
])('%s', (_name, row, multipliers, chip, lines) => {
  const answer = modelPriceChip(row, { ...rate, ...multipliers });
  if (chip === null) expect(answer).toBeNull();
  else expect(answer).toEqual({ chip, lines });
});
