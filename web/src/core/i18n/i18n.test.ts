import { RESOURCES, i18n, t } from './i18n';

type Tree = { [key: string]: string | Tree };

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
