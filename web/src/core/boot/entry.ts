import { initI18n } from '../i18n/i18n';
import { pageMark } from '../page/pageMark';
import { installErrorCapture } from './errorCapture';
import type { PageStorage } from './persistence';

export interface EntryDeps {
  /** Opens the page's settings storage (the module that holds it, loaded now). */
  openStorage: () => Promise<PageStorage>;
  startConfigHydration: () => Promise<unknown>;
  /** Loads the main module; its static imports create the stores, so it must come last. */
  loadMain: () => Promise<unknown>;
}

/** The entry's start: storage first, then hydration, translations, and the main module. */
export async function startEntry(deps: EntryDeps): Promise<void> {
  pageMark('entry:start');
  installErrorCapture();
  const { storage } = await deps.openStorage();
  pageMark('entry:storage');
  void deps.startConfigHydration();
  try {
    await initI18n(storage);
  } catch (error) {
    console.error('[i18n] init failed, falling back to keys', error);
  }
  pageMark('entry:texts');
  void deps.loadMain();
}
