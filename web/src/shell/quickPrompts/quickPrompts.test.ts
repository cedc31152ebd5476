import { i18n } from '../../core/i18n/i18n';
import {
  applyServerPrompts,
  setQuickPromptsVersion,
  builtinPrompts,
  compareVersions,
  currentPrompts,
  isEligible,
  loadQuickPromptsSnapshot,
  normalizePrompts,
  pickPrompts,
  QUICK_PROMPTS_KEY,
} from './quickPrompts';

function sequence(values: number[]) {
  let i = 0;
  return () => values[i++ % values.length]!;
}

afterEach(async () => {
  // Back to the built-ins and no version, as a fresh page starts.
  applyServerPrompts([], { setItem: () => undefined, removeItem: () => undefined });
  setQuickPromptsVersion('');
  await i18n.changeLanguage('en-US');
});

describe('quick prompts', () => {
  test('normalisation: missing ids, duplicate texts, weights', () => {
    const list = normalizePrompts(
      [
        { text: ' a ' },
        { text: 'a', id: 'dup' },
        { text: '' },
        { id: 7, text: 'b', weight: 2.7 },
        { text: 'c', weight: -3 },
      ],
      'server',
    );
    expect(list.map((p) => [p.id, p.text, p.weight])).toEqual([
      ['server:0', 'a', 10],
      ['7', 'b', 2],
      ['server:4', 'c', 10],
    ]);
    expect(normalizePrompts('nope', 'server')).toEqual([]);
  });

  test('the built-ins: 140 entries, English texts in i18n outside zh-CN', () => {
    const en = builtinPrompts('en-US');
    expect(en).toHaveLength(140);
    expect(en[24]).toMatchObject({ id: 'builtin:24', minVersion: '0.7.7', platforms: 'desktop', weight: 30 });
    expect(en[0]!.i18n?.text).toMatch(/Tidy up/);
    expect(builtinPrompts('zh-CN')[0]!.i18n).toBeUndefined();
  });

  test('eligibility by family and version', () => {
    const [entry24] = builtinPrompts('en-US').slice(24, 25);
    expect(isEligible(entry24!, 'mobile', undefined)).toBe(false);
    expect(isEligible(entry24!, 'desktop', '0.7.6')).toBe(false);
    expect(isEligible(entry24!, 'desktop', 'v0.7.7-beta')).toBe(true);
    expect(isEligible(entry24!, 'desktop', undefined)).toBe(true);
    expect(compareVersions('1.2', '1.2.0')).toBe(0);
    expect(compareVersions('1.10', '1.9')).toBeGreaterThan(0);
  });

  test('a category repeats only after every available one was picked', () => {
    const prompts = normalizePrompts(
      [
        { text: 'a1', category: 'A', weight: 100 },
        { text: 'a2', category: 'A', weight: 100 },
        { text: 'b1', category: 'B', weight: 1 },
      ],
      'server',
    );
    const picked = pickPrompts(prompts, 3, sequence([0, 0, 0]));
    expect(picked.map((p) => p.text)).toEqual(['a1', 'b1', 'a2']);
    const single = normalizePrompts(
      [
        { text: 'x', category: 'C' },
        { text: 'y', category: 'C' },
        { text: 'z', category: 'C' },
      ],
      'server',
    );
    expect(pickPrompts(single, 3, sequence([0.99]))).toHaveLength(3);
  });

  test('snapshots: stored, read back in the same language only, cleared by an empty answer', async () => {
    const storage = new Map<string, string>();
    const store = {
      getItem: (k: string) => storage.get(k) ?? null,
      setItem: (k: string, v: string) => void storage.set(k, v),
      removeItem: (k: string) => void storage.delete(k),
    };
    await i18n.changeLanguage('zh-CN');
    applyServerPrompts([{ text: '服务端提示' }], store);
    expect(JSON.parse(storage.get(QUICK_PROMPTS_KEY)!).lang).toBe('zh-CN');
    // The list in memory goes (as on a fresh page); the stored snapshot stays.
    applyServerPrompts([], { setItem: () => undefined, removeItem: () => undefined });
    await i18n.changeLanguage('en-US');
    loadQuickPromptsSnapshot(store);
    expect(currentPrompts()).toHaveLength(140);
    await i18n.changeLanguage('zh-CN');
    loadQuickPromptsSnapshot(store);
    expect(currentPrompts().map((p) => p.text)).toEqual(['服务端提示']);
    applyServerPrompts([], store);
    expect(storage.has(QUICK_PROMPTS_KEY)).toBe(false);
    expect(currentPrompts()).toHaveLength(140);
  });
});
