import { startConfigHydration } from './boot/configHydration';
import { startEntry } from './core/boot/entry';

void startEntry({
  startConfigHydration,
  // Loaded only now: its static imports create the stores, which need the storage installed.
  loadMain: () => import('./main'),
});
