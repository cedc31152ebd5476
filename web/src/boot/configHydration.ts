/**
 * The entry's first step after the settings storage: loading the capability and configuration
 * caches from disk. Kept apart from the seams because the entry imports it before any store may
 * exist; its imports create none.
 */
import { startConfigHydration as startCacheHydration } from '../model/catalog/caches';

/** Settles (never rejects) once the disk caches are loaded; started once. */
export function startConfigHydration(): Promise<void> {
  return startCacheHydration();
}
