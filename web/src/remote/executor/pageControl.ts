/**
 * The page's one executor as the screens see it: its status, who controls this computer and the
 * connection log. The executor's serving code is loaded on demand (`requestRemoteControl`); until
 * it is, the screens read "off", nobody attached and an empty log. Nothing here pulls that code in.
 */
import type { ConnectionLog } from './connectionLog';
import type { ControlState, ControlView } from './controlState';

export interface ExecutorStatus {
  enabled: boolean;
  authed: boolean;
  paused: boolean;
  socket: string;
  deviceId: string;
  lastError: string;
}

/** What the screens reach of the running executor. */
export interface PageRemoteControl {
  readonly control: ControlState;
  readonly log: ConnectionLog;
  executorStatus(): ExecutorStatus;
  subscribeStatus(listener: () => void): () => void;
  deviceName(): string;
  shutdown(): Promise<void>;
}

let page: PageRemoteControl | undefined;
let offPage: (() => void) | undefined;
const statusListeners = new Set<() => void>();
const controlListeners = new Set<() => void>();
const OFF_STATUS: ExecutorStatus = Object.freeze({
  enabled: false,
  authed: false,
  paused: false,
  socket: 'off',
  deviceId: '',
  lastError: '',
});

function notify(listeners: Set<() => void>): void {
  for (const listener of listeners) listener();
}

/** Makes `control` the page's executor (or none); screens subscribed before are told. */
export function setPageRemoteControl(control: PageRemoteControl | undefined): void {
  offPage?.();
  offPage = undefined;
  page = control;
  if (control) {
    const offs = [
      control.subscribeStatus(() => notify(statusListeners)),
      control.control.subscribe(() => notify(controlListeners)),
      control.log.subscribe(() => notify(controlListeners)),
    ];
    offPage = () => {
      for (const off of offs) off();
    };
  }
  notify(statusListeners);
  notify(controlListeners);
}

export function remoteControl(): PageRemoteControl | undefined {
  return page;
}

export async function shutdownRemoteControl(): Promise<void> {
  const current = page;
  setPageRemoteControl(undefined);
  await current?.shutdown();
  notify(statusListeners);
}

export function executorStatus(): ExecutorStatus {
  return page?.executorStatus() ?? OFF_STATUS;
}

export function subscribeExecutorStatus(listener: () => void): () => void {
  statusListeners.add(listener);
  return () => statusListeners.delete(listener);
}

/** Who controls this computer, for the screens; nothing before remote control was set up. */
export function controlView(): ControlView | undefined {
  return page?.control.state();
}

/** Screens subscribe before or after start-up alike. */
export function subscribeControl(listener: () => void): () => void {
  controlListeners.add(listener);
  return () => controlListeners.delete(listener);
}

export function executorDeviceName(): string {
  return page?.deviceName() ?? '';
}

// --- Loading on demand -----------------------------------------------------------------------

let loader: (() => Promise<void>) | undefined;
let loading: Promise<void> | undefined;

/** How the page loads and starts its executor; installed once at boot. */
export function setRemoteControlLoader(load: (() => Promise<void>) | undefined): void {
  loader = load;
  loading = undefined;
}

/**
 * Loads and starts the executor if it is not yet: one load for every caller. A failed load is
 * reported to the callers and the next request tries again. Without a loader (no boot) nothing
 * happens.
 */
export function requestRemoteControl(): Promise<void> {
  if (!loader) return Promise.resolve();
  if (!loading) {
    const attempt = loader();
    loading = attempt;
    attempt.catch(() => {
      if (loading === attempt) loading = undefined;
    });
  }
  return loading;
}
