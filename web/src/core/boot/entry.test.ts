import * as i18n from '../i18n/i18n';
import { startEntry } from './entry';
import * as persistence from './persistence';

describe('entry', () => {
  test('storage first, then hydration, translations and the main module', async () => {
    const order: string[] = [];
    vi.spyOn(persistence, 'initPersistence').mockImplementation(async () => {
      order.push('persistence');
    });
    vi.spyOn(i18n, 'initI18n').mockImplementation(async () => {
      order.push('i18n');
    });
    await startEntry({
      startConfigHydration: async () => {
        order.push('hydration');
      },
      loadMain: async () => {
        order.push('main');
      },
    });
    expect(order).toEqual(['persistence', 'hydration', 'i18n', 'main']);
  });

  test('a failed translation start is logged and the main module still loads', async () => {
    vi.spyOn(persistence, 'initPersistence').mockRejectedValue(new Error('x'));
    vi.spyOn(i18n, 'initI18n').mockRejectedValue(new Error('bad resources'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const loadMain = vi.fn(async () => undefined);
    await startEntry({ startConfigHydration: async () => undefined, loadMain });
    expect(error).toHaveBeenCalledWith('[i18n] init failed, falling back to keys', expect.any(Error));
    expect(loadMain).toHaveBeenCalled();
  });
});

describe('translations', () => {
  test('the stored preference picks the language; zh-CN resources are bundled', async () => {
    await i18n.initI18n({ getItem: () => 'zh-CN' });
    expect(i18n.t('errors:native.TIMEOUT')).toBe('超时');
    await i18n.initI18n({ getItem: () => 'en-US' });
    expect(i18n.t('errors:native.TIMEOUT')).toBe('Timed out');
    expect(i18n.resolveLanguage('system')).toBe(/^zh/i.test(navigator.language) ? 'zh-CN' : 'en-US');
  });
});
