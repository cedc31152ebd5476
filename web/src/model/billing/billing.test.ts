import { BillingExprError, compileBillingExpr, evaluateBillingExpr } from './billingExpr';
import { formatCredits, formatUsd } from './estimate';
import { costOfUsage, exprTokens, priceFromBillingExpr, roundTo, tokenCost } from './prices';

const M = 1_000_000;

describe('billing expressions', () => {
  it('prices p * 2.5 + c * 10 per million tokens and derives a one-tier table', () => {
    expect(evaluateBillingExpr('p * 2.5 + c * 10', { tokens: { p: M, c: 100_000 } }).cost).toBe(3_500_000);
    expect(priceFromBillingExpr('p * 2.5 + c * 10')).toEqual({
      billing: 'expr',
      expr: 'p * 2.5 + c * 10',
      scale: 1,
      input: 2.5,
      output: 10,
    });
  });

  it('splits a len threshold into named tiers sampled around the threshold', () => {
    const source = 'len > 200000 ? tier("long", p * 5) : tier("short", p * 2.5)';
    const compiled = compileBillingExpr(source);
    expect(compiled.lenThresholds).toEqual([200000]);
    const price = priceFromBillingExpr(source);
    expect(price?.tiers).toEqual([
      { name: 'short', input: 2.5, output: 0, min: 0, max: 200000 },
      { name: 'long', input: 5, output: 0, min: 200001, max: 0 },
    ]);
    expect(evaluateBillingExpr(source, { tokens: { p: 10, len: 250000 } }).tier).toBe('long');
  });

  it('finds the cheapest hour, the peak factor and the time rule of a time-dependent price', () => {
    const source = 'p * (hour("Asia/Shanghai") >= 9 && hour("Asia/Shanghai") < 18 ? 2 : 1)';
    const price = priceFromBillingExpr(source);
    expect(price).toMatchObject({ input: 1, timeFactor: 2 });
    // 10:00 in Shanghai is 02:00 UTC.
    const peak = evaluateBillingExpr(source, { tokens: { p: M }, now: Date.UTC(2026, 0, 5, 2) });
    expect(peak.cost).toBe(2 * M);
    expect(peak.rules).toEqual([
      { cond: 'hour("Asia/Shanghai") >= 9 && hour("Asia/Shanghai") < 18', multiplier: 2, matched: true },
    ]);
    expect(evaluateBillingExpr(source, { tokens: { p: M }, now: Date.UTC(2026, 0, 5, 12) }).rules[0]?.matched).toBe(
      false,
    );
  });

  it('bills fixed() per request', () => {
    const result = evaluateBillingExpr('fixed(0.04)');
    expect(result).toMatchObject({ unit: 'request', fixedPrice: 0.04, cost: 40000 });
    expect(priceFromBillingExpr('fixed(0.04)')).toMatchObject({ perCall: 0.04, input: 0, output: 0 });
  });

  it.each([
    ['1 / 0', 'division by zero'],
    ['5 % 2.5', '% expects integers'],
    ['5 % 0', 'modulo by zero'],
    ['"a" < 3', '< expects a number, got string'],
    ['v2: p', 'unsupported expression version v2'],
    ['p +', 'unexpected token at 3'],
    ['(p', 'expected ")" at 2'],
    ['true ? 1', 'expected ":" at 8'],
    ['foo(1)', 'unknown function foo()'],
    ['q * 2', 'unknown variable q'],
    ['"abc', 'unterminated string at 0'],
    ['p # 2', 'unexpected character "#" at 2'],
    ['-(p + 1)', 'expression result is negative'],
    ['"x"', 'expression result expects a number, got string'],
    ['!1', '! expects a boolean, got number'],
    ['tier("a")', 'tier() takes 2 arguments'],
    ['fixed(-1)', 'fixed() price must be non-negative'],
    ['1 ? 2 : 3', 'condition expects a boolean, got number'],
    ['1 in 2', 'in expects an array or map, got number'],
    ['"a" contains 1', 'contains expects strings'],
    ['param(1)', 'param() expects a string path'],
    ['max()', 'max() needs arguments'],
  ])('%s fails with %s', (source, message) => {
    expect(() => evaluateBillingExpr(source, { tokens: { p: 1 } })).toThrow(new BillingExprError(message));
  });

  it('refuses deep nesting, long sources and negative token counts', () => {
    expect(() => compileBillingExpr(`${'-'.repeat(250)}1`)).toThrow('expression too deep');
    expect(() => compileBillingExpr('1+'.repeat(10001) + '1')).toThrow('expression too long');
    expect(() => evaluateBillingExpr('p', { tokens: { p: -1 } })).toThrow('token p must be a non-negative number');
  });

  it('accepts the v1 prefix, digit separators and escapes', () => {
    expect(evaluateBillingExpr(' v1: 1_000 * 2').cost).toBe(2000);
    expect(evaluateBillingExpr('"\\u0041\\q" == "Aq" ? 1 : 0').cost).toBe(1);
    expect(evaluateBillingExpr("'it\\'s' == \"it's\" ? 1 : 0").cost).toBe(1);
    expect(evaluateBillingExpr('2 ^ 3 ^ 2').cost).toBe(512);
  });

  it('reads the request body, headers and usage', () => {
    const request = {
      body: { model: 'm', messages: [{ role: 'user' }, { role: 'assistant' }], 'a.b': 3, opts: { level: 'high' } },
      headers: { ' X-Tier ': ' gold ' },
    };
    const run = (source: string) => evaluateBillingExpr(source, { request, usage: { cached: 7 } }).cost;
    expect(run('param("messages.#")')).toBe(2);
    expect(run('param("messages.1.role") == "assistant" ? 1 : 0')).toBe(1);
    expect(run('param("a\\\\.b")')).toBe(3);
    expect(run('param("missing.x") == nil ? 1 : 0')).toBe(1);
    expect(run('header("x-tier") == "gold" ? 1 : 0')).toBe(1);
    expect(run('has(param("opts"), "level:high") ? 1 : 0')).toBe(1);
    expect(run('"level" in param("opts") ? 1 : 0')).toBe(1);
    expect(run('u("cached") ?? 0')).toBe(7);
    expect(run('u("nope") ?? 4')).toBe(4);
    expect(run('param("model") == "m" and not false ? 1 : 0')).toBe(1);
    expect(compileBillingExpr('param("x") == 1 ? 2 : 1').usesRequest).toBe(true);
  });
});

describe('call costs', () => {
  it('prices cache reads and unclassified writes under plain token prices', () => {
    const usd = costOfUsage(
      { billing: 'token', input: 1, output: 2 },
      { prompt: 1000, cacheRead: 200, cacheWrite5m: 300 },
    )?.usd;
    expect(usd).toBeCloseTo((500 * 1 + 200 * 1 + 300 * 1.25) / M, 15);
  });

  it('splits 1-hour and 12-hour cache writes at their own prices', () => {
    const usd = tokenCost(
      { input: 2, output: 0 },
      { prompt: 1000, cacheWrite1h: 100, cacheWrite12h: 50, cacheWrite5m: 10 },
    );
    // plain 840 × 2, 5m 10 × 2.5, 1h 100 × 4, 12h 50 × 5
    expect(usd).toBeCloseTo((840 * 2 + 10 * 2.5 + 100 * 4 + 50 * 5) / M, 15);
  });

  it('chooses the tier of the prompt length and names it', () => {
    const price = {
      billing: 'token' as const,
      input: 1,
      output: 1,
      tiers: [
        { min: 0, max: 1000, input: 1, output: 2 },
        { min: 1001, max: 0, input: 3, output: 4 },
      ],
    };
    expect(costOfUsage(price, { prompt: 2000, completion: 10 })).toEqual({
      usd: (2000 * 3 + 10 * 4) / M,
      unit: 'token',
      tier: '>=1001',
    });
    expect(costOfUsage(price, { prompt: 10 })?.tier).toBe('0-1000');
    expect(costOfUsage({ billing: 'call', perCall: 0.02 }, {})).toEqual({ usd: 0.02, unit: 'request' });
    expect(costOfUsage(undefined, {})).toBeUndefined();
    expect(costOfUsage({ billing: 'token', input: -1, output: 1 }, { prompt: 1 })).toBeUndefined();
  });

  it('evaluates an expression price with the request body and scale, and treats failures as unknown', () => {
    const price = { billing: 'expr' as const, expr: 'param("stream") == true ? p * 4 : p * 2', scale: 0.5 };
    expect(costOfUsage(price, { prompt: M }, { requestBody: { stream: true } })?.usd).toBe(2);
    expect(costOfUsage(price, { prompt: M })?.usd).toBe(1);
    expect(costOfUsage({ billing: 'expr', expr: '1/0' }, { prompt: 1 })).toBeUndefined();
  });

  it('maps usage onto expression variables', () => {
    // Anthropic: unused cr and cc fold back into p; unused cc1h is weighted 1.6 into the writes.
    expect(
      exprTokens({ prompt: 1000, cacheRead: 100, cacheWrite: 200, cacheWrite1h: 50, anthropic: true }, ['p']),
    ).toMatchObject({ p: 1000 - 100 - 200 + 100 + 150 + 80, cc: 0, cc1h: 0 });
    expect(
      exprTokens({ prompt: 1000, cacheRead: 100, cacheWrite: 200, cacheWrite1h: 50, anthropic: true }, [
        'p',
        'cr',
        'cc',
        'cc1h',
      ]),
    ).toMatchObject({ p: 700, cr: 100, cc: 150, cc1h: 50 });
    expect(exprTokens({ prompt: 1000, cacheRead: 100, cacheWrite: 200 }, ['p', 'cr', 'cc'])).toMatchObject({
      p: 700,
      cr: 100,
      cc: 200,
      len: 1000,
    });
    expect(exprTokens({ prompt: 1000, cacheRead: 100, cacheWrite: 200 }, ['p'])).toMatchObject({ p: 1000, cc: 0 });
  });

  it('rounds decimals without binary drift', () => {
    expect(roundTo(1.0000005, 6)).toBe(1.000001);
    expect(roundTo(0.1 + 0.2, 6)).toBe(0.3);
    expect(roundTo(1.005, 2)).toBe(1.01);
    expect(roundTo(-0.0000001, 6)).toBe(0);
  });
});

describe('display formats', () => {
  it('formats credits and dollars', () => {
    expect([
      formatCredits(0),
      formatCredits(0.123),
      formatCredits(2.0),
      formatCredits(2.46),
      formatCredits(12345.6),
    ]).toEqual(['0', '0.12', '2', '2.5', '12,346']);
    expect([formatUsd(0), formatUsd(0.00123456), formatUsd(1.5), formatUsd(2), formatUsd(1234.5)]).toEqual([
      '$0',
      '$0.001235',
      '$1.5',
      '$2',
      '$1,235',
    ]);
  });
});
