import { getHost, hostKind } from '../host/nativeHost';
import { openPersistentStorage, PersistentStorage } from './persistentStorage';

export const SETTINGS_FILE = 'ui.json';
export const LOAD_TIMEOUT_MS = 3000;

let installed: PersistentStorage | null = null;
let askedEarly = false;

function browserStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** The settings storage: the file-backed one once installed, else the browser's own. */
export function getStorage(): Storage {
  if (installed) return installed as unknown as Storage;
  askedEarly = true;
  return browserStorage() as Storage;
}

export function flushPersistence(): Promise<void> {
  return installed ? installed.flush() : Promise.resolve();
}

function installFlushTriggers(storage: PersistentStorage): void {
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

export async function initPersistence(): Promise<void> {
  if (installed) return;
  if (hostKind() !== 'app') return;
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
    installed = storage;
    if (moved.length > 0) {
      console.info(`[persist] 已把 ${moved.join(', ')} 从 localStorage 迁到 ${SETTINGS_FILE}`);
    }
    if (askedEarly) {
      console.error('[persist] 有模块早于 initPersistence 取了 storage，它的偏好仍写在 localStorage');
    }
    installFlushTriggers(storage);
  } catch (error) {
    console.error('[persist] 落盘后端不可用，回落 localStorage', error);
  } finally {
    clearTimeout(timer);
    attempt.catch(() => undefined);
  }
}
