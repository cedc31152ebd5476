import { startConfigHydration } from './boot/configHydration';
import { startEntry } from './core/boot/entry';
import { startListingHeadStart } from './core/conversations/listingHeadStart';

// First of all: the database's opening and the session list's first rows need nothing else of
// the page, so they are asked while the rest of it loads.
startListingHeadStart();
void startEntry({
  // Loaded first: it opens the settings storage every later module reads through the root.
  openStorage: () => import('./core/boot/pageStorage').then((m) => m.pageStorage),
  startConfigHydration,
  // Loaded only now: its static imports create the stores, which need the storage open.
  loadMain: () => import('./main'),
});
