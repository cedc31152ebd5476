import * as i18n from '../i18n/i18n';
import { startEntry } from './entry';
import { PageMemoryStorage, type PageStorage } from './persistence';

const opened = (storage: Storage = new PageMemoryStorage()): PageStorage => ({ storage, flush: async () => undefined });

describe('entry', () => {
  test('storage first, then hydration, translations over that storage, and the main module', async () => {
    const order: string[] = [];
    const storage = new PageMemoryStorage();
    const read: unknown[] = [];
    vi.spyOn(i18n, 'initI18n').mockImplementation(async (settings) => {
      read.push(settings);
      order.push('i18n');
    });
    await startEntry({
      openStorage: async () => {
        order.push('persistence');
        return opened(storage);
      },
      startConfigHydration: async () => {
        order.push('hydration');
      },
      loadMain: async () => {
        order.push('main');
      },
    });
    expect(order).toEqual(['persistence', 'hydration', 'i18n', 'main']);
    expect(read).toEqual([storage]);
  });

  test('a failed translation start is logged and the main module still loads', async () => {
    vi.spyOn(i18n, 'initI18n').mockRejectedValue(new Error('bad resources'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const loadMain = vi.fn(async () => undefined);
    await startEntry({ openStorage: async () => opened(), startConfigHydration: async () => undefined, loadMain });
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
