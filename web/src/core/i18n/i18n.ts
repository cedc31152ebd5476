import i18next, { type TOptions } from 'i18next';
import enUS from '../../locales/en-US.json';
import zhCN from '../../locales/zh-CN.json';

export const SUPPORTED_LANGUAGES = ['en-US', 'zh-CN'] as const;
export type Language = (typeof SUPPORTED_LANGUAGES)[number];
export const LANGUAGE_KEY = 'quorvik.lang';

type Tree = { [key: string]: string | Tree };

// Feature areas keep their texts in their own files, "locales/<area>.<language>.json", holding
// whole namespaces or parts of them; they are merged over the base files at load.
const FRAGMENTS = import.meta.glob<Tree>('../../locales/*.*.json', { eager: true, import: 'default' });

function mergeInto(target: Tree, source: Tree, where: string): void {
  for (const [key, value] of Object.entries(source)) {
    const current = target[key];
    if (typeof value === 'object' && value !== null) {
      if (current === undefined) target[key] = {};
      else if (typeof current === 'string') throw new Error(`locale key ${where}${key} is both a text and a group`);
      mergeInto(target[key] as Tree, value, `${where}${key}.`);
    } else {
      if (current !== undefined) throw new Error(`locale key ${where}${key} is defined twice`);
      target[key] = value;
    }
  }
}

function bundle(language: string, base: Tree): Tree {
  const merged: Tree = structuredClone(base);
  for (const [path, tree] of Object.entries(FRAGMENTS).sort(([a], [b]) => a.localeCompare(b))) {
    if (path.endsWith(`.${language}.json`)) mergeInto(merged, tree, '');
  }
  return merged;
}

export const RESOURCES = { 'en-US': bundle('en-US', enUS as Tree), 'zh-CN': bundle('zh-CN', zhCN as Tree) };
const NAMESPACES = Object.keys(RESOURCES['en-US']);

/** The one translation instance; both languages are bundled (the page fetches nothing). */
export const i18n = i18next.createInstance();

function ensureInit(language: Language): void {
  if (i18n.isInitialized) return;
  void i18n.init({
    initAsync: false,
    lng: language,
    fallbackLng: 'en-US',
    supportedLngs: [...SUPPORTED_LANGUAGES],
    ns: NAMESPACES,
    defaultNS: 'common',
    nsSeparator: ':',
    keySeparator: '.',
    interpolation: { escapeValue: false },
    // Resources are bundled; never suspend a render waiting for them.
    react: { useSuspense: false },
    returnNull: false,
    resources: RESOURCES,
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
  ensureInit('en-US');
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
  const language = resolveLanguage(preference ?? 'system');
  ensureInit(language);
  await i18n.changeLanguage(language);
  if (typeof document !== 'undefined') document.documentElement.lang = language;
}

// Initialised at load with the fallback language, so a component that asks for translations
// before initI18n finished renders English instead of suspending.
ensureInit('en-US');
