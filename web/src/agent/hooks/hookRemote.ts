/**
 * The hooks waiting for review on this computer, as a read-only procedure a controlling device
 * may call ("hooks.waiting"), and the controller's side: the source its remote link installs to
 * read them from the computer it drives. Nothing here trusts a hook: that stays on the computer
 * the hooks run on.
 */
import { loadMergedHooks } from './hookFiles';
import type { HookRuntime } from './hookRuntime';
import type { WaitingHook } from './hookTrust';

export const HOOKS_WAITING_METHOD = 'hooks.waiting';

/** What the controller is shown of a waiting hook. */
export type RemoteWaitingHook = Pick<WaitingHook, 'event' | 'hook'>;

/** This computer's waiting hooks over its current workspace roots and the user file. */
export async function waitingHooksHere(
  runtime: Pick<HookRuntime, 'trust' | 'currentRoots'>,
): Promise<RemoteWaitingHook[]> {
  const roots = (await runtime.currentRoots?.()) ?? [];
  const merged = await loadMergedHooks(roots);
  const waiting = await runtime.trust.waiting(merged.byEvent);
  return waiting.map(({ event, hook }) => ({ event, hook }));
}

interface Registry {
  register(name: string, handler: () => unknown): () => void;
}

export function registerHookHostMethods(registry: Registry, runtime: HookRuntime): () => void {
  return registry.register(HOOKS_WAITING_METHOD, () => waitingHooksHere(runtime));
}

let remoteSource: (() => Promise<unknown>) | null = null;

/** Installed by the remote link while this device drives another one; null leaves remote mode. */
export function setRemoteWaitingHooksSource(source: (() => Promise<unknown>) | null): void {
  remoteSource = source;
}

/** The driven computer's waiting hooks; entries of another shape are left out. Null without a source. */
export async function remoteWaitingHooks(): Promise<RemoteWaitingHook[] | null> {
  if (!remoteSource) return null;
  const answer = await remoteSource();
  if (!Array.isArray(answer)) throw new Error('the other computer sent no list of waiting hooks');
  return answer.filter((entry): entry is RemoteWaitingHook => {
    const { event, hook } = (entry ?? {}) as Partial<RemoteWaitingHook>;
    return typeof event === 'string' && !!hook && typeof hook === 'object' && typeof hook.id === 'string';
  });
}
