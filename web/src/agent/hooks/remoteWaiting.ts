/** The controller's side of the waiting hooks: what it is shown of them, read from the computer it drives. */
import type { WaitingHook } from './hookTrust';

/** What the controller is shown of a waiting hook. */
export type RemoteWaitingHook = Pick<WaitingHook, 'event' | 'hook'>;

/** The driven computer's answer as its waiting hooks; entries of another shape are left out. */
export function remoteWaitingHooks(answer: unknown): RemoteWaitingHook[] {
  if (!Array.isArray(answer)) throw new Error('the other computer sent no list of waiting hooks');
  return answer.filter((entry): entry is RemoteWaitingHook => {
    const { event, hook } = (entry ?? {}) as Partial<RemoteWaitingHook>;
    return typeof event === 'string' && !!hook && typeof hook === 'object' && typeof hook.id === 'string';
  });
}
