import { initI18n } from '../i18n/i18n';
import { pageMark } from '../page/pageMark';
import { installErrorCapture } from './errorCapture';
import { getStorage, initPersistence } from './persistence';

export interface EntryDeps {
  startConfigHydration: () => Promise<unknown>;
  /** Loads the main module; its static imports create the stores, so it must come last. */
  loadMain: () => Promise<unknown>;
}

/** The entry's start: storage first, then hydration, translations, and the main module. */
export async function startEntry(deps: EntryDeps): Promise<void> {
  pageMark('entry:start');
  installErrorCapture();
  try {
    await initPersistence();
  } catch {
    // initPersistence logs its own failure
  }
  pageMark('entry:storage');
  void deps.startConfigHydration();
  try {
    await initI18n(getStorage());
  } catch (error) {
    console.error('[i18n] init failed, falling back to keys', error);
  }
  pageMark('entry:texts');
  void deps.loadMain();
}
