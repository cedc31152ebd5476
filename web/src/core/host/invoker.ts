/**
 * Which machine answers native commands: this one unless a remote-control link routes them to a
 * paired device. Kept apart from the host and from `callNative` so both can read it.
 */
export type NativeInvoker = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

let routed: NativeInvoker | null = null;

/** The invoker commands go to now: the routed one, or `local` while nothing is routed. */
export function currentInvoker(local: NativeInvoker): NativeInvoker {
  return routed ?? local;
}

export function setNativeInvoker(invoker: NativeInvoker | null): void {
  routed = invoker;
}
