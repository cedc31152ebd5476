/**
 * The request to set up the Connector browser extension: one open request at a time, shown by the
 * extension setup dialog, which reports back whether the extension connected.
 */

export interface ExtensionSetupRequest {
  id: number;
  reason: string;
}

type Listener = (request: ExtensionSetupRequest | null) => void;

let open: { request: ExtensionSetupRequest; settle: (connected: boolean) => void } | null = null;
let counter = 0;
const listeners = new Set<Listener>();

function publish(): void {
  for (const listener of [...listeners]) listener(open?.request ?? null);
}

export function currentExtensionSetup(): ExtensionSetupRequest | null {
  return open?.request ?? null;
}

export function subscribeExtensionSetup(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The dialog's answer to the open request: true once the extension connected, false when closed. */
export function answerExtensionSetup(id: number, connected: boolean): void {
  if (open?.request.id === id) open.settle(connected);
}

/**
 * Opens the setup dialog (replacing an open request, which resolves false); true when the extension
 * connects, false on abort, time-out or close.
 */
export function requestExtensionSetup(
  input: { reason: string },
  signal?: AbortSignal,
  timeoutMs = 5 * 60_000,
): Promise<boolean> {
  open?.settle(false);
  if (signal?.aborted) return Promise.resolve(false);
  return new Promise((resolve) => {
    const request = { id: ++counter, reason: input.reason };
    const timer = setTimeout(() => settle(false), timeoutMs);
    const onAbort = () => settle(false);
    function settle(connected: boolean) {
      if (open?.request !== request) return;
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
      open = null;
      publish();
      resolve(connected);
    }
    signal?.addEventListener('abort', onAbort, { once: true });
    open = { request, settle };
    publish();
  });
}
