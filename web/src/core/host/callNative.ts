import { getHost } from './nativeHost';

/** Answers native commands: this computer's host, or a controlled computer's over the relay. */
export type NativeInvoker = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

/** The relay link to a controlled computer, as uploads see it (the active computer's `files.link`). */
export interface RemoteLink {
  ready(): boolean;
  wait(ms: number, signal?: AbortSignal): Promise<void>;
  supports(feature: string): boolean;
  /** What uploads over the link may send: bytes per second, a burst, and the largest frame. */
  pushBudget(): { rate: number; burst: number; maxFrameBytes: number };
}

/** This computer's native host; always asks the current host, so a host that appears later is used. */
export const localNative: NativeInvoker = (command, args) => getHost().native(command, args);

let cancelCounter = 0;

export function nextCancelId(now = Date.now()): string {
  cancelCounter += 1;
  return `nc-${now.toString(36)}-${cancelCounter}`;
}

/**
 * Calls `command` on this computer's native host. What acts on the computer the user works on (a
 * controlled one, perhaps) goes through that computer's `native` instead.
 */
export function callNative<T = unknown>(
  command: string,
  args?: Record<string, unknown>,
  options: { signal?: AbortSignal } = {},
): Promise<T> {
  return callOn<T>(localNative, command, args, options);
}

/**
 * Calls `command` on `invoker`. With a signal the call carries a cancel id, and an abort sends
 * "native_cancel" for it to the same invoker, so the cancel goes where the call went.
 */
export function callOn<T = unknown>(
  invoker: NativeInvoker,
  command: string,
  args?: Record<string, unknown>,
  options: { signal?: AbortSignal } = {},
): Promise<T> {
  const { signal } = options;
  if (!signal) return invoker(command, args) as Promise<T>;
  if (signal.aborted) return Promise.reject(signal.reason);
  const cancelId = nextCancelId();
  return new Promise<T>((resolve, reject) => {
    let settled = false;
    const onAbort = () => {
      if (settled) return;
      settled = true;
      invoker('native_cancel', { id: cancelId }).catch(() => undefined);
      reject(signal.reason);
    };
    signal.addEventListener('abort', onAbort, { once: true });
    invoker(command, { ...(args ?? {}), cancelId }).then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        if (settled) return;
        settled = true;
        resolve(value as T);
      },
      (error: unknown) => {
        signal.removeEventListener('abort', onAbort);
        if (settled) return;
        settled = true;
        reject(error);
      },
    );
  });
}

export function callLocalNative<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  return localNative(command, args) as Promise<T>;
}
