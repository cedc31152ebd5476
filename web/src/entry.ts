import { accountSeam } from './boot/seams';
import { startEntry } from './core/boot/entry';

void startEntry({
  startConfigHydration: accountSeam.startConfigHydration,
  // Loaded only now: its static imports create the stores, which need the storage installed.
  loadMain: () => import('./main'),
});
