import { CRON_REPORTED_KEY, schedulerUsageReporter } from './schedulerUsage';

function setup(options: { kind?: string; report?: () => Promise<unknown> } = {}) {
  const values = new Map<string, string>();
  const storage = {
    getItem: (k: string) => values.get(k) ?? null,
    setItem: (k: string, v: string) => values.set(k, v),
  };
  const events: [string, Record<string, unknown>][] = [];
  const report = vi.fn(options.report ?? (async () => ({ ok: true })));
  const reporter = schedulerUsageReporter({
    telemetry: (event, payload) => events.push([event, payload]),
    hostKind: () => options.kind ?? 'app',
    storage: () => storage,
    report,
  });
  return { reporter, events, report, values };
}

describe('what creating a task reports', () => {
  test('"feature.used" every time; the service report once, remembered after it went through', async () => {
    const { reporter, events, report, values } = setup();
    await Promise.all([reporter(), reporter()]);
    await reporter();
    expect(events).toEqual(Array(3).fill(['feature.used', { feature: 'scheduler_create' }]));
    expect(report).toHaveBeenCalledTimes(1);
    expect(values.get(CRON_REPORTED_KEY)).toBe('1');
  });

  test('a failed report is not remembered and is tried again at the next create', async () => {
    let fail = true;
    const { reporter, report, values } = setup({
      report: async () => {
        if (fail) throw new Error('offline');
      },
    });
    await expect(reporter()).resolves.toBeUndefined();
    expect(values.has(CRON_REPORTED_KEY)).toBe(false);
    fail = false;
    await reporter();
    expect(report).toHaveBeenCalledTimes(2);
    expect(values.get(CRON_REPORTED_KEY)).toBe('1');
  });

  test('the headless host never reports', async () => {
    const { reporter, events, report } = setup({ kind: 'node' });
    await reporter();
    expect(events).toHaveLength(1);
    expect(report).not.toHaveBeenCalled();
  });
});
