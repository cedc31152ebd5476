import i18next, { type BackendModule, type TOptions } from 'i18next';
import type { Tree } from './bundle';
import { enUS } from './enUS';
import { languageLoader } from './languageLoad';

export const SUPPORTED_LANGUAGES = ['en-US', 'zh-CN'] as const;
export type Language = (typeof SUPPORTED_LANGUAGES)[number];
export const LANGUAGE_KEY = 'quorvik.lang';

const NAMESPACES = Object.keys(enUS);

/** Where each language's texts come from: English is in the page, the others load on demand. */
const TEXTS: Record<Language, () => Promise<Tree>> = {
  'en-US': async () => enUS,
  'zh-CN': async () => (await import('./zhCN')).zhCN,
};

/** The one translation instance; English is bundled, other languages are loaded when chosen. */
export const i18n = i18next.createInstance();

/**
 * Loads a language's texts into the translations (once; a failed load is tried again on the
 * next call). `switchLanguage` calls it before switching, so no text shows as its key.
 */
export const loadLanguage: (language: Language) => Promise<void> = languageLoader(
  (language) => TEXTS[language](),
  (language, texts) => {
    // English is the instance's own from its creation (below): merging it into itself again
    // would only walk every text once more at start-up.
    if (texts === enUS) return;
    for (const ns of NAMESPACES)
      i18n.addResourceBundle(language, ns, (texts[ns] as Tree | undefined) ?? {}, true, true);
  },
);

// A plain `i18n.changeLanguage` to a language not loaded yet loads it first too.
const loadOnChange: BackendModule = {
  type: 'backend',
  init() {},
  read(language, namespace, callback) {
    const known = (SUPPORTED_LANGUAGES as readonly string[]).includes(language);
    if (!known) {
      callback(null, {});
      return;
    }
    loadLanguage(language as Language).then(
      () => callback(null, (i18n.getResourceBundle(language, namespace) as Tree | undefined) ?? {}),
      (error: unknown) => callback(error instanceof Error ? error : new Error(String(error)), false),
    );
  },
};

function ensureInit(): void {
  if (i18n.isInitialized) return;
  void i18n.use(loadOnChange).init({
    initAsync: false,
    lng: 'en-US',
    fallbackLng: 'en-US',
    supportedLngs: [...SUPPORTED_LANGUAGES],
    ns: NAMESPACES,
    defaultNS: 'common',
    nsSeparator: ':',
    keySeparator: '.',
    interpolation: { escapeValue: false },
    // English is bundled and other languages load before a switch; never suspend a render.
    react: { useSuspense: false },
    returnNull: false,
    resources: { 'en-US': enUS },
    partialBundledLanguages: true,
    // The texts are in the app itself: a load that failed once is not worth waiting on again.
    maxRetries: 0,
  });
}

/** "system" follows the browser language; zh* means Simplified Chinese. */
export function resolveLanguage(preference: string | null | undefined): Language {
  if (preference === 'en-US' || preference === 'zh-CN') return preference;
  const nav = typeof navigator === 'undefined' ? '' : navigator.language;
  return /^zh/i.test(nav) ? 'zh-CN' : 'en-US';
}

/** Translates; before start-up the English texts answer. */
export function t(key: string, params?: TOptions): string {
  ensureInit();
  return i18n.t(key, params ?? {}) as string;
}

/** Starts the translations in the stored preference (default "system"). */
export async function initI18n(storage?: Pick<Storage, 'getItem'>): Promise<void> {
  let preference: string | null = null;
  try {
    preference = storage?.getItem(LANGUAGE_KEY) ?? null;
  } catch {
    preference = null;
  }
  let language = resolveLanguage(preference ?? 'system');
  ensureInit();
  try {
    await loadLanguage(language);
  } catch (error) {
    console.error('[i18n] falling back to English', error);
    language = 'en-US';
  }
  await i18n.changeLanguage(language);
  if (typeof document !== 'undefined') document.documentElement.lang = language;
}

/** Loads a language's texts, then switches to it; a failed load leaves the language as it was. */
export async function switchLanguage(language: Language): Promise<void> {
  ensureInit();
  await loadLanguage(language);
  await i18n.changeLanguage(language);
  if (typeof document !== 'undefined') document.documentElement.lang = language;
}

// Initialised at load with the fallback language, so a component that asks for translations
// before initI18n finished renders English instead of suspending.
ensureInit();
