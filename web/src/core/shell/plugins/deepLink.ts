import { listen, type Unlisten } from '../events';
import { invoke } from '../invoke';

export const DEEP_LINK_EVENT = 'deep-link';

/** The URLs the application was started with (the start URL), or null. */
export function getCurrentDeepLinks(): Promise<string[] | null> {
  return invoke('plugin:deep-link|get_current', {});
}

/** One opened URL per event. */
export function onDeepLink(handler: (url: string) => void): Promise<Unlisten> {
  return listen<string>(DEEP_LINK_EVENT, ({ payload }) => {
    if (typeof payload === 'string') handler(payload);
  });
}
