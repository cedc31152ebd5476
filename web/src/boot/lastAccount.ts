/**
 * The disk cache keeps its entries per account and answers only for the account it was set to,
 * which signing in does. At start-up that is the account signed in last, so its cached record
 * (and the first screens' other answers) show at once while the service confirms the session; a
 * sign-out clears the cache, so nobody signed out is shown as signed in.
 */
import { diskCache as pageCache, lastSelectionUid, type DiskCache } from '../model/catalog';

/** Sets `cache` (loaded) to the last signed-in account, when one is remembered. */
export function resumeLastAccount(cache: DiskCache = pageCache, uid: string | undefined = lastSelectionUid()): void {
  if (uid) cache.setUid(uid);
}
