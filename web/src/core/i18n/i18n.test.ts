import type { Tree } from './bundle';
import { enUS } from './enUS';
import { i18n, t } from './i18n';
import { languageLoader } from './languageLoad';
import { zhCN } from './zhCN';

const RESOURCES = { 'en-US': enUS, 'zh-CN': zhCN };

function keys(tree: Tree, prefix = ''): string[] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === 'string' ? [`${prefix}${key}`] : keys(value, `${prefix}${key}.`),
  );
}

describe('bundled texts', () => {
  it('gives every text in both languages', () => {
    const english = keys(RESOURCES['en-US']).sort();
    const chinese = keys(RESOURCES['zh-CN']).sort();
    expect(english.filter((k) => !chinese.includes(k))).toEqual([]);
    expect(chinese.filter((k) => !english.includes(k))).toEqual([]);
  });

  it('keeps the placeholders of each English text in its translation', () => {
    const placeholders = (text: string) => [...text.matchAll(/\{\{\s*(\w+)/g)].map((m) => m[1]).sort();
    const lookup = (tree: Tree, key: string) =>
      key
        .split('.')
        .reduce<string | Tree | undefined>((node, part) => (typeof node === 'object' ? node[part] : undefined), tree);
    const mismatched = keys(RESOURCES['en-US']).filter((key) => {
      const zh = lookup(RESOURCES['zh-CN'], key);
      const en = lookup(RESOURCES['en-US'], key);
      return typeof zh === 'string' && typeof en === 'string' && placeholders(en).join() !== placeholders(zh).join();
    });
    expect(mismatched).toEqual([]);
  });

  it('answers in English before start-up and translates after a switch', async () => {
    expect(t('common:action.open')).toBe('Open');
    await i18n.changeLanguage('zh-CN');
    try {
      expect(t('common:action.open')).not.toBe('Open');
    } finally {
      await i18n.changeLanguage('en-US');
    }
  });
});

describe('languages loaded on demand', () => {
  type I18nModule = typeof import('./i18n');

  it.each([
    ['the settings switch', (m: I18nModule) => m.switchLanguage('zh-CN')],
    ['a plain change of language', (m: I18nModule) => m.i18n.changeLanguage('zh-CN')],
  ])('%s loads the texts before the language changes', async (_name, change) => {
    // A fresh instance, so the language is not loaded yet.
    vi.resetModules();
    const fresh = await import('./i18n');
    const seen: string[] = [];
    fresh.i18n.on('languageChanged', () => seen.push(fresh.t('common:action.open')));
    const switching = change(fresh);
    // Until the texts are in, the page keeps answering in the current language.
    expect(fresh.i18n.language).toBe('en-US');
    expect(fresh.t('common:action.open')).toBe('Open');
    await switching;
    expect(fresh.i18n.language).toBe('zh-CN');
    expect(seen).toEqual([((zhCN.common as Tree).action as Tree).open]);
  });
});

describe('languageLoader', () => {
  function setup(outcomes: Array<Tree | Error>) {
    const loads: string[] = [];
    const applied: Array<[string, Tree]> = [];
    const load = languageLoader<string>(
      async (language) => {
        loads.push(language);
        const next = outcomes.shift() ?? new Error('no more outcomes');
        if (next instanceof Error) throw next;
        return next;
      },
      (language, texts) => applied.push([language, texts]),
    );
    return { load, loads, applied };
  }

  it('shares one load between callers and keeps it once done', async () => {
    const texts = { common: { open: '打开' } };
    const { load, loads, applied } = setup([texts]);
    await Promise.all([load('zh-CN'), load('zh-CN')]);
    await load('zh-CN');
    expect(loads).toEqual(['zh-CN']);
    expect(applied).toEqual([['zh-CN', texts]]);
  });

  it('fails every waiting caller with a message naming the language, and loads again on the next call', async () => {
    const texts = { common: { open: '打开' } };
    const { load, loads, applied } = setup([new Error('chunk missing'), texts]);
    const results = await Promise.allSettled([load('zh-CN'), load('zh-CN')]);
    for (const result of results) {
      expect(result.status).toBe('rejected');
      expect(String((result as PromiseRejectedResult).reason)).toContain(
        "Couldn't load the zh-CN texts: chunk missing",
      );
    }
    expect(applied).toEqual([]);
    await load('zh-CN');
    expect(loads).toEqual(['zh-CN', 'zh-CN']);
    expect(applied).toEqual([['zh-CN', texts]]);
  });
});

describe('a language whose texts fail to load', () => {
  afterEach(() => {
    vi.doUnmock('./zhCN');
    vi.resetModules();
  });

  it('leaves the page in its language, and the next switch loads again', async () => {
    let attempts = 0;
    vi.resetModules();
    vi.doMock('./zhCN', () => {
      attempts += 1;
      if (attempts === 1) throw new Error('chunk missing');
      return { zhCN };
    });
    const fresh = await import('./i18n');
    await expect(fresh.switchLanguage('zh-CN')).rejects.toThrow("Couldn't load the zh-CN texts");
    expect(fresh.i18n.language).toBe('en-US');
    expect(fresh.t('common:action.open')).toBe('Open');
    await fresh.switchLanguage('zh-CN');
    expect(fresh.i18n.language).toBe('zh-CN');
    expect(fresh.t('common:action.open')).toBe(((zhCN.common as Tree).action as Tree).open);
  });
});
