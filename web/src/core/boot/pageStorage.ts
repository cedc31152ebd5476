/**
 * The page's settings storage, opened once when this module is first evaluated: the entry loads
 * it before the rest of the page, so every module that imports it finds it open. The page's boot
 * hands it to the root (`parts.core.storage`), which hands it on to the services that keep
 * settings.
 */
import { openPageStorage, type PageStorage } from './persistence';

export const pageStorage: PageStorage = await openPageStorage();
