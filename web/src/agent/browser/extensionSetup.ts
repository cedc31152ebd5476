/**
 * The request to set up the Connector browser extension, as the browser tool and the setup dialog
 * see it: one open request at a time, held by the page's one-slot `ExtensionSetupSlot`, which the
 * composition root hands out as the app's `extensionSetup`.
 */
import { ExtensionSetupSlot } from '../inspect/extensionSetup';

export interface ExtensionSetupRequest {
  id: number;
  reason: string;
}

type Listener = (request: ExtensionSetupRequest | null) => void;

/** The page's one slot; the dialog and the tool both go through it. */
export const extensionSetupSlot = new ExtensionSetupSlot();

export function currentExtensionSetup(): ExtensionSetupRequest | null {
  const pending = extensionSetupSlot.snapshot();
  if (!pending) return null;
  const reason = pending.payload.reason;
  return { id: pending.id, reason: typeof reason === 'string' ? reason : '' };
}

export function subscribeExtensionSetup(listener: Listener): () => void {
  return extensionSetupSlot.subscribe(() => listener(currentExtensionSetup()));
}

/** The dialog's answer to the open request: true once the extension connected, false when closed. */
export function answerExtensionSetup(id: number, connected: boolean): void {
  if (extensionSetupSlot.snapshot()?.id === id) extensionSetupSlot.resolve(connected);
}

/**
 * Opens the setup dialog (replacing an open request, which resolves false); true when the extension
 * connects, false on abort, time-out or close.
 */
export function requestExtensionSetup(
  input: { reason: string },
  signal?: AbortSignal,
  timeoutMs?: number,
): Promise<boolean> {
  return extensionSetupSlot.request({ reason: input.reason }, signal, timeoutMs);
}
