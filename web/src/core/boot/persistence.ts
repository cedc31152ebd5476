import { getHost, hostKind } from '../host/nativeHost';
import { openPersistentStorage } from './persistentStorage';

export const SETTINGS_FILE = 'ui.json';
export const LOAD_TIMEOUT_MS = 3000;

/** The page's settings storage and the write-out of what it still holds in memory. */
export interface PageStorage {
  readonly storage: Storage;
  /** Writes what is not on disk yet; resolves at once for the browser's own storage. */
  flush(): Promise<void>;
}

/** A storage that keeps its values for this page only: the page's storage where the browser has none. */
export class PageMemoryStorage implements Storage {
  private readonly data = new Map<string, string>();
  get length(): number {
    return this.data.size;
  }
  key(index: number): string | null {
    return [...this.data.keys()][index] ?? null;
  }
  getItem(key: string): string | null {
    return this.data.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.data.set(key, String(value));
  }
  removeItem(key: string): void {
    this.data.delete(key);
  }
  clear(): void {
    this.data.clear();
  }
}

function browserStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function browserPageStorage(): PageStorage {
  return { storage: browserStorage() ?? new PageMemoryStorage(), flush: () => Promise.resolve() };
}

function installFlushTriggers(storage: PageStorage): void {
  const flush = () => {
    void storage.flush();
  };
  getHost()
    .events.listen('app-will-quit', flush)
    .catch(() => undefined);
  if (typeof document !== 'undefined') {
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') flush();
    });
  }
  if (typeof window !== 'undefined') window.addEventListener('pagehide', flush);
}

/**
 * Opens the page's settings storage: in the desktop app the file-backed one over `ui.json`
 * (legacy browser keys move into it once), else, or when the file does not answer within
 * `LOAD_TIMEOUT_MS`, the browser's own. The page opens it once, before anything reads a setting.
 */
export async function openPageStorage(): Promise<PageStorage> {
  if (hostKind() !== 'app') return browserPageStorage();
  let abandoned = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      abandoned = true;
      reject(new Error(`${SETTINGS_FILE} load timed out (${LOAD_TIMEOUT_MS}ms)`));
    }, LOAD_TIMEOUT_MS);
  });
  const attempt = (async () => {
    const doc = await getHost().kv.load(SETTINGS_FILE, { autoSave: false });
    return openPersistentStorage(doc, browserStorage(), undefined, () => abandoned);
  })();
  try {
    const { storage, moved } = await Promise.race([attempt, timeout]);
    if (moved.length > 0) {
      console.info(`[persist] 已把 ${moved.join(', ')} 从 localStorage 迁到 ${SETTINGS_FILE}`);
    }
    const opened: PageStorage = { storage: storage as unknown as Storage, flush: () => storage.flush() };
    installFlushTriggers(opened);
    return opened;
  } catch (error) {
    console.error('[persist] 落盘后端不可用，回落 localStorage', error);
    return browserPageStorage();
  } finally {
    clearTimeout(timer);
    attempt.catch(() => undefined);
  }
}
