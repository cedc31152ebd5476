/**
 * The one-slot request behind the browser-extension setup dialog: a tool asks and waits, the dialog
 * answers. A newer request answers the pending one with false, as do an abort and the time-out.
 */
export interface ExtensionSetupRequest {
  id: number;
  payload: Record<string, unknown>;
}

export const EXTENSION_SETUP_TIMEOUT_MS = 5 * 60_000;

export class ExtensionSetupSlot {
  private pending: (ExtensionSetupRequest & { resolve(value: boolean): void }) | null = null;
  private readonly listeners = new Set<() => void>();
  private nextId = 1;

  request(
    payload: Record<string, unknown>,
    signal?: AbortSignal,
    timeoutMs = EXTENSION_SETUP_TIMEOUT_MS,
  ): Promise<boolean> {
    this.resolve(false);
    if (signal?.aborted) return Promise.resolve(false);
    return new Promise<boolean>((resolvePromise) => {
      const id = this.nextId++;
      const timer = setTimeout(() => this.settle(id, false), timeoutMs);
      const onAbort = () => this.settle(id, false);
      signal?.addEventListener('abort', onAbort, { once: true });
      this.pending = {
        id,
        payload,
        resolve: (value) => {
          clearTimeout(timer);
          signal?.removeEventListener('abort', onAbort);
          resolvePromise(value);
        },
      };
      this.notify();
    });
  }

  /** Answers the pending request, when there is one. */
  resolve(value: boolean): void {
    if (this.pending) this.settle(this.pending.id, value);
  }

  /** Opens the dialog on its own (from a settings page): a request with an empty payload. */
  open(): Promise<boolean> {
    return this.request({});
  }

  snapshot(): ExtensionSetupRequest | null {
    return this.pending ? { id: this.pending.id, payload: this.pending.payload } : null;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private settle(id: number, value: boolean): void {
    const pending = this.pending;
    if (!pending || pending.id !== id) return;
    this.pending = null;
    pending.resolve(value);
    this.notify();
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
