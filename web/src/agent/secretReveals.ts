/**
 * Secrets waiting to be shown to the user once (a newly created API key): a dialog takes them in
 * order and drops each one when it is closed, so the value is held only until then.
 */
export interface SecretReveal {
  id: number;
  title: string;
  value: string;
}

export class SecretReveals {
  private queue: SecretReveal[] = [];
  private nextId = 1;
  private readonly listeners = new Set<() => void>();
  private viewers = 0;

  /** Queues a secret; false when nothing shows secrets here (no dialog is mounted). */
  show(secret: { title: string; value: string }): boolean {
    if (this.viewers === 0) return false;
    this.queue = [...this.queue, { id: this.nextId++, ...secret }];
    this.notify();
    return true;
  }

  current(): SecretReveal | undefined {
    return this.queue[0];
  }

  dismiss(id: number): void {
    const before = this.queue.length;
    this.queue = this.queue.filter((secret) => secret.id !== id);
    if (this.queue.length !== before) this.notify();
  }

  /** A mounted dialog registers itself, so `show` knows someone will see the secret. */
  attachViewer(): () => void {
    this.viewers += 1;
    return () => {
      this.viewers -= 1;
    };
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

export const secretReveals = new SecretReveals();
