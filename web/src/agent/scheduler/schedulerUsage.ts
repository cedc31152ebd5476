/**
 * What a created task reports: a "feature.used" event every time and, once per installation, the
 * service's "cron_created" task (remembered in the settings storage only after it went through).
 */
export const CRON_REPORTED_KEY = 'quorvik.onboarding.cron-reported';

export interface SchedulerUsageDeps {
  telemetry(event: string, payload: Record<string, unknown>): void;
  /** The native host kind; the headless "node" host never reports. */
  hostKind(): string;
  storage(): Pick<Storage, 'getItem' | 'setItem'> | undefined;
  /** Sends the service report with this device's runtime token. */
  report(): Promise<unknown>;
}

/** Answers the `onCreate` hook of the engine. */
export function schedulerUsageReporter(deps: SchedulerUsageDeps): () => Promise<void> {
  let inFlight: Promise<void> | null = null;
  return () => {
    try {
      deps.telemetry('feature.used', { feature: 'scheduler_create' });
    } catch {
      // usage events never fail a create
    }
    if (deps.hostKind() === 'node' || deps.storage()?.getItem(CRON_REPORTED_KEY) === '1') return Promise.resolve();
    inFlight ??= (async () => {
      try {
        await deps.report();
        deps.storage()?.setItem(CRON_REPORTED_KEY, '1');
      } catch {
        // tried again at the next create
      } finally {
        inFlight = null;
      }
    })();
    return inFlight;
  };
}
