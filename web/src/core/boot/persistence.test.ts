import { FakeShell } from '../../../test/fakeShell';
import { openPageStorage } from './persistence';
import { openPersistentStorage, PersistentStorage, type KvDoc } from './persistentStorage';

class MemoryDoc implements KvDoc {
  data = new Map<string, unknown>();
  saves = 0;
  sets: string[] = [];
  failSave = false;
  async entries<T>() {
    return [...this.data.entries()] as [string, T][];
  }
  async set(key: string, value: unknown) {
    this.sets.push(key);
    this.data.set(key, value);
  }
  async delete(key: string) {
    return this.data.delete(key);
  }
  async save() {
    if (this.failSave) throw new Error('disk full');
    this.saves += 1;
  }
}

afterEach(() => {
  vi.useRealTimers();
});

describe('opening the storage over a document', () => {
  test('legacy keys move into the document once; the document wins over a browser copy', async () => {
    const doc = new MemoryDoc();
    doc.data.set('quorvik.lang', 'zh-CN');
    doc.data.set('other', 42);
    localStorage.setItem('quorvik.ui', '{"state":{},"version":11}');
    localStorage.setItem('quorvik.lang', 'en-US');
    localStorage.setItem('quorvik.device-id', 'dev-1');
    localStorage.setItem('unrelated', 'x');
    const { storage, moved } = await openPersistentStorage(doc, localStorage);
    expect(moved).toEqual(['quorvik.ui', 'quorvik.device-id']);
    expect(doc.saves).toBe(1);
    expect(storage.getItem('quorvik.lang')).toBe('zh-CN');
    expect(localStorage.getItem('quorvik.lang')).toBe('en-US');
    expect(localStorage.getItem('quorvik.ui')).toBeNull();
    expect(storage.getItem('other')).toBeNull();
    expect(localStorage.getItem('unrelated')).toBe('x');
  });

  test('a failing save leaves the legacy keys in the browser', async () => {
    const doc = new MemoryDoc();
    doc.failSave = true;
    localStorage.setItem('quorvik.ui', 'v');
    await expect(openPersistentStorage(doc, localStorage)).rejects.toThrow('disk full');
    expect(localStorage.getItem('quorvik.ui')).toBe('v');
  });
});

describe('PersistentStorage writes', () => {
  test('changes within 150 ms share one write and one save; equal values schedule nothing', async () => {
    vi.useFakeTimers();
    const doc = new MemoryDoc();
    const storage = new PersistentStorage(doc, new Map([['k', 'v0']]));
    storage.setItem('k', 'v0');
    for (let i = 0; i < 10; i++) storage.setItem('k', `v${i + 1}`);
    await vi.advanceTimersByTimeAsync(149);
    expect(doc.saves).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await storage.flush();
    expect(doc.saves).toBe(1);
    expect(doc.sets).toEqual(['k']);
    expect(doc.data.get('k')).toBe('v10');
  });

  test('removeItem then flush deletes the key; clear empties; key() follows insertion order', async () => {
    const doc = new MemoryDoc();
    doc.data.set('a', '1');
    doc.data.set('b', '2');
    const storage = new PersistentStorage(
      doc,
      new Map([
        ['a', '1'],
        ['b', '2'],
      ]),
    );
    expect([storage.key(0), storage.key(1), storage.key(2)]).toEqual(['a', 'b', null]);
    storage.removeItem('a');
    storage.removeItem('missing');
    await storage.flush();
    expect(doc.data.has('a')).toBe(false);
    storage.clear();
    await storage.flush();
    expect(doc.data.size).toBe(0);
    expect(storage.length).toBe(0);
  });

  test('a failed save keeps its keys pending for the next write', async () => {
    const doc = new MemoryDoc();
    const storage = new PersistentStorage(doc, new Map());
    doc.failSave = true;
    storage.setItem('a', '1');
    await storage.flush();
    doc.failSave = false;
    doc.sets = [];
    storage.setItem('b', '2');
    await storage.flush();
    expect(doc.sets.sort()).toEqual(['a', 'b']);
    expect(doc.saves).toBe(1);
  });
});

describe('opening the page storage', () => {
  function shellWithStore(entries: [string, unknown][] = []) {
    const data = new Map(entries);
    return new FakeShell()
      .on('plugin:store|load', () => 1)
      .on('plugin:store|entries', () => [...data.entries()])
      .on('plugin:store|set', (args) => void data.set(args.key as string, args.value))
      .on('plugin:store|delete', (args) => data.delete(args.key as string))
      .on('plugin:store|save', () => null);
  }

  test('opens over ui.json with automatic saving off and reports moved keys', async () => {
    const shell = shellWithStore();
    localStorage.setItem('quorvik.ui', 'u');
    localStorage.setItem('quorvik.lang', 'en-US');
    const info = vi.spyOn(console, 'info').mockImplementation(() => undefined);
    const page = await openPageStorage();
    expect(shell.callsOf('plugin:store|load')[0]!.args).toEqual({ path: 'ui.json', options: { autoSave: false } });
    expect(info).toHaveBeenCalledWith('[persist] 已把 quorvik.ui, quorvik.lang 从 localStorage 迁到 ui.json');
    expect(page.storage.getItem('quorvik.lang')).toBe('en-US');
    expect(localStorage.getItem('quorvik.lang')).toBeNull();
    page.storage.setItem('x', '1');
    await page.flush();
    expect(shell.callsOf('plugin:store|save').length).toBeGreaterThan(0);
  });

  test('a module that imports the page storage finds the file-backed one open', async () => {
    shellWithStore([['quorvik.lang', 'zh-CN']]);
    localStorage.setItem('quorvik.lang', 'en-US');
    vi.resetModules();
    const { pageStorage } = await import('./pageStorage');
    expect(pageStorage.storage).not.toBe(localStorage);
    expect(pageStorage.storage.getItem('quorvik.lang')).toBe('zh-CN');
  });

  test('on the web host nothing is attempted: the browser storage, with nothing to flush', async () => {
    const page = await openPageStorage();
    expect(page.storage).toBe(localStorage);
    await expect(page.flush()).resolves.toBeUndefined();
  });

  test('a load that does not answer in 3 s falls back, and its late answer moves nothing', async () => {
    vi.useFakeTimers();
    let answer: (rid: number) => void = () => undefined;
    const shell = shellWithStore().on('plugin:store|load', () => new Promise((r) => (answer = r)));
    localStorage.setItem('quorvik.ui', 'u');
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const done = openPageStorage();
    await vi.advanceTimersByTimeAsync(3000);
    const page = await done;
    expect(error).toHaveBeenCalledWith(
      '[persist] 落盘后端不可用，回落 localStorage',
      expect.objectContaining({ message: 'ui.json load timed out (3000ms)' }),
    );
    expect(page.storage).toBe(localStorage);
    answer(1);
    await vi.advanceTimersByTimeAsync(10);
    expect(localStorage.getItem('quorvik.ui')).toBe('u');
    expect(shell.callsOf('plugin:store|set')).toHaveLength(0);
  });
});
