/**
 * The account's computers as the phone screens show them: fetched while at least one view uses
 * the list, then every 20 s and on every device-change notification, one fetch at a time.
 */

export interface PhoneDevice {
  deviceId: string;
  name: string;
  online: boolean;
  platform: string;
}

export interface DeviceListSource {
  /** The account's devices, this one excluded. */
  fetch(): Promise<PhoneDevice[]>;
  /** Calls the listener whenever the service reports a device change; answers an unsubscribe. */
  onDevicesChanged(listener: () => void): () => void;
}

export interface DeviceListTimers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const DEVICE_POLL_MS = 20_000;

export interface RemoteDeviceList {
  /** The last answer, or null before the first one. */
  snapshot(): readonly PhoneDevice[] | null;
  /** Whether a fetch is running. */
  loading(): boolean;
  subscribe(listener: () => void): () => void;
  /** A view starts using the list; the returned function ends that use. */
  retain(): () => void;
  /** Fetches now unless a fetch is already running (then that one is answered). */
  refresh(): Promise<void>;
  /** The devices sheet closed: the list is read again while some view still uses it. */
  sheetClosed(): void;
}

const globalTimers: DeviceListTimers = {
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
};

export function createRemoteDeviceList(source: DeviceListSource, timers = globalTimers): RemoteDeviceList {
  let list: readonly PhoneDevice[] | null = null;
  let inFlight: Promise<void> | null = null;
  let users = 0;
  let timer: unknown;
  let offChanges: (() => void) | undefined;
  const listeners = new Set<() => void>();
  const emit = () => {
    for (const listener of [...listeners]) listener();
  };

  const refresh = (): Promise<void> => {
    if (inFlight) return inFlight;
    const run = (async () => {
      try {
        list = await source.fetch();
      } catch {
        // Before any answer the list reads as empty; later failures keep the last good list.
        if (list === null) list = [];
      } finally {
        inFlight = null;
      }
      emit();
    })();
    inFlight = run;
    emit();
    return run;
  };

  const start = () => {
    void refresh();
    timer = timers.setInterval(() => void refresh(), DEVICE_POLL_MS);
    offChanges = source.onDevicesChanged(() => void refresh());
  };
  const stop = () => {
    timers.clearInterval(timer);
    timer = undefined;
    offChanges?.();
    offChanges = undefined;
  };

  return {
    snapshot: () => list,
    loading: () => inFlight !== null,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    retain() {
      users += 1;
      if (users === 1) start();
      let released = false;
      return () => {
        if (released) return;
        released = true;
        users -= 1;
        if (users === 0) stop();
      };
    },
    refresh,
    sheetClosed() {
      if (users > 0) void refresh();
    },
  };
}
