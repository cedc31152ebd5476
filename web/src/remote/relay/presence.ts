import type { RelayTimers } from './socket';

export interface PresenceDeps {
  relayPresence(request: unknown, signal?: AbortSignal): Promise<unknown>;
  deviceId(): string;
  deviceInfo(): unknown;
  appVersion(): string;
  heartbeatMs(): number;
  timers?: RelayTimers;
}

const FIRST_RETRY_MS = 5000;
const MAX_RETRY_MS = 60_000;
const BEAT_TIMEOUT_MS = 15_000;

/** The executor's heartbeat to the service: which relay node this device is reachable on. */
export class PresenceBeacon {
  private node = '';
  private timer: unknown;
  private inFlight = false;
  private retryMs = FIRST_RETRY_MS;
  private readonly timers: RelayTimers;

  constructor(private readonly deps: PresenceDeps) {
    this.timers = deps.timers ?? {
      setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
      clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
    };
  }

  current(): string {
    return this.node;
  }

  online(nodeId: string): void {
    if (!nodeId || nodeId === this.node) return;
    this.node = nodeId;
    this.retryMs = FIRST_RETRY_MS;
    this.beat();
  }

  async offline(): Promise<void> {
    this.clearTimer();
    const had = this.node;
    this.node = '';
    if (!had) return;
    await this.deps.relayPresence({ device_id: this.deps.deviceId(), offline: true }).catch(() => undefined);
  }

  private clearTimer(): void {
    if (this.timer !== undefined) this.timers.clearTimeout(this.timer);
    this.timer = undefined;
  }

  private schedule(ms: number): void {
    this.clearTimer();
    this.timer = this.timers.setTimeout(() => {
      this.timer = undefined;
      this.beat();
    }, ms);
  }

  private beat(): void {
    const node = this.node;
    if (!node) return;
    this.schedule(this.deps.heartbeatMs());
    if (this.inFlight) return;
    this.inFlight = true;
    const abort = new AbortController();
    const timeout = this.timers.setTimeout(() => abort.abort(), BEAT_TIMEOUT_MS);
    const request = {
      device_id: this.deps.deviceId(),
      relay_id: node,
      device_info: this.deps.deviceInfo(),
      app_version: this.deps.appVersion(),
    };
    void this.deps
      .relayPresence(request, abort.signal)
      .then(
        () => {
          this.retryMs = FIRST_RETRY_MS;
        },
        () => {
          if (this.node !== node) return;
          this.schedule(this.retryMs);
          this.retryMs = Math.min(this.retryMs * 2, MAX_RETRY_MS);
        },
      )
      .finally(() => {
        this.timers.clearTimeout(timeout);
        this.inFlight = false;
      });
  }
}
