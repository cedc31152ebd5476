/**
 * How a screen reads the shell's services: from the root's record that `ServicesProvider` hands
 * down (see `ShellLayerServices`).
 */
import { useRef, useSyncExternalStore } from 'react';
import { useServices } from '../view/services/ServicesProvider';
import type { ApprovalServices, ShellLayerServices, ShellServices } from './services';

/** The shell's record of the root; a screen rendered under services without one fails at once. */
export function shellServicesOf(services: object): ShellServices {
  const shell = (services as Partial<ShellLayerServices>).shell;
  if (!shell) throw new Error('the screens were rendered under services without the shell record');
  return shell;
}

export function useShellServices(): ShellServices {
  return shellServicesOf(useServices());
}

/** The approval queues the prompts read now: this page's, or the controlled computer's. */
export function useApprovals(): ApprovalServices {
  const { approvals } = useShellServices();
  return useSyncExternalStore(approvals.subscribe, approvals.current, approvals.current);
}

/**
 * Re-renders on a change of a service's own store. Services may hand out a fresh object on
 * every read, so the last value is kept while its JSON form stays the same.
 */
export function useServiceValue<T>(subscribe: (listener: () => void) => () => void, read: () => T): T {
  const cache = useRef<{ text: string; value: T } | null>(null);
  const stableRead = () => {
    const value = read();
    const text = JSON.stringify(value) ?? 'undefined';
    if (!cache.current || cache.current.text !== text) cache.current = { text, value };
    return cache.current.value;
  };
  return useSyncExternalStore(subscribe, stableRead, stableRead);
}
