/** One request shown at a time; later requests wait for the slot. */

export interface QueueEntry<P> {
  id: string;
  payload: P;
}

export interface ApprovalQueueOptions<P, X> {
  idPrefix: string;
  preApproved?: (payload: P) => boolean;
  onApprove?: (payload: P, extra: X | undefined) => void | Promise<void>;
  now?: () => number;
}

export class ApprovalQueue<P, X = unknown> {
  private current: (QueueEntry<P> & { resolve: (ok: boolean) => void }) | null = null;
  private listeners = new Set<() => void>();
  private idleWaiters: (() => void)[] = [];
  private sequence = 0;

  constructor(private readonly options: ApprovalQueueOptions<P, X>) {}

  snapshot(): QueueEntry<P> | null {
    return this.current ? { id: this.current.id, payload: this.current.payload } : null;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    for (const listener of this.listeners) listener();
  }

  private release(): void {
    this.current = null;
    this.notify();
    const waiters = this.idleWaiters;
    this.idleWaiters = [];
    for (const wake of waiters) wake();
  }

  async request(payload: P, signal?: AbortSignal, options: { force?: boolean } = {}): Promise<boolean> {
    if (signal?.aborted) return false;
    const preApproved = () => !options.force && !!this.options.preApproved?.(payload);
    if (preApproved()) return true;
    while (this.current) {
      const idle = await new Promise<boolean>((resolve) => {
        const onAbort = () => resolve(false);
        signal?.addEventListener('abort', onAbort, { once: true });
        this.idleWaiters.push(() => {
          signal?.removeEventListener('abort', onAbort);
          resolve(true);
        });
      });
      if (!idle || signal?.aborted) return false;
      if (preApproved()) return true;
    }
    this.sequence += 1;
    const id = `${this.options.idPrefix}-${(this.options.now ?? Date.now)()}-${this.sequence}`;
    return new Promise<boolean>((resolve) => {
      const onAbort = () => {
        if (this.current?.id === id) this.release();
        resolve(false);
      };
      this.current = {
        id,
        payload,
        resolve: (ok) => {
          signal?.removeEventListener('abort', onAbort);
          resolve(ok);
        },
      };
      signal?.addEventListener('abort', onAbort, { once: true });
      this.notify();
    });
  }

  async approve(extra?: X): Promise<void> {
    const entry = this.current;
    if (!entry) return;
    await this.options.onApprove?.(entry.payload, extra);
    if (this.current !== entry) return;
    this.release();
    entry.resolve(true);
  }

  reject(): void {
    const entry = this.current;
    if (!entry) return;
    this.release();
    entry.resolve(false);
  }
}
