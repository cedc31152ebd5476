/** The controller's side of the waiting hooks: what it is shown of them, read from the computer it drives. */
import type { WaitingHook } from './hookTrust';

/** What the controller is shown of a waiting hook. */
export type RemoteWaitingHook = Pick<WaitingHook, 'event' | 'hook'>;

/** The waiting hooks of the computer this device drives, read through the source its remote link sets. */
export class RemoteWaitingHooks {
  private source: (() => Promise<unknown>) | null = null;

  /** Set by the remote link while this device drives another one; null leaves remote mode. */
  use(source: (() => Promise<unknown>) | null): void {
    this.source = source;
  }

  /** The driven computer's waiting hooks; entries of another shape are left out. Null without a source. */
  async list(): Promise<RemoteWaitingHook[] | null> {
    if (!this.source) return null;
    const answer = await this.source();
    if (!Array.isArray(answer)) throw new Error('the other computer sent no list of waiting hooks');
    return answer.filter((entry): entry is RemoteWaitingHook => {
      const { event, hook } = (entry ?? {}) as Partial<RemoteWaitingHook>;
      return typeof event === 'string' && !!hook && typeof hook === 'object' && typeof hook.id === 'string';
    });
  }
}
