/**
 * The hooks waiting for review on this computer, as a read-only procedure a controlling device
 * may call ("hooks.waiting"); the controller reads them through the active computer's hooks.
 * Nothing here trusts a hook: that stays on the computer the hooks run on.
 */
import { localNative } from '../../core/host/callNative';
import { clearHooksFileCache, loadMergedHooks } from './hookFiles';
import type { HookRuntime } from './hookRuntime';
import type { RemoteWaitingHook } from './remoteWaiting';

export const HOOKS_WAITING_METHOD = 'hooks.waiting';

/** This computer's waiting hooks over its current workspace roots and the user file. */
export async function waitingHooksHere(
  runtime: Pick<HookRuntime, 'trust' | 'currentRoots'>,
): Promise<RemoteWaitingHook[]> {
  const roots = await runtime.currentRoots();
  // The controller's page reads the files as they are now, as this computer's own page does: the
  // turns' short cache may still hold a read from before the file was added or changed.
  clearHooksFileCache();
  const merged = await loadMergedHooks(localNative, roots);
  const waiting = await runtime.trust.waiting(merged.byEvent);
  return waiting.map(({ event, hook }) => ({ event, hook }));
}

interface Registry {
  register(name: string, handler: () => unknown): () => void;
}

export function registerHookHostMethods(registry: Registry, runtime: HookRuntime): () => void {
  return registry.register(HOOKS_WAITING_METHOD, () => waitingHooksHere(runtime));
}
