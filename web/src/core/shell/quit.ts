import { listen, type Unlisten } from './events';
import { acknowledgeQuit } from './plugins/app';

export const APP_WILL_QUIT_EVENT = 'app-will-quit';

type Task = () => Promise<unknown> | unknown;

const shutdownTasks = new Set<Task>();
let installed: Promise<Unlisten> | null = null;
let running: Promise<void> | null = null;

/** Work the page must finish before the process exits (a final checkpoint, say). */
export function registerShutdownTask(task: Task): () => void {
  shutdownTasks.add(task);
  return () => {
    shutdownTasks.delete(task);
  };
}

async function settle(task: Task): Promise<void> {
  try {
    await task();
  } catch (error) {
    console.error('[shell] quit task failed', error);
  }
}

/**
 * Flush the settings file (`flushSettings`, first), wait for every shutdown task, then acknowledge.
 * Runs at most once at a time.
 */
export function runQuitHandshake(flushSettings: Task): Promise<void> {
  if (running) return running;
  running = (async () => {
    await settle(flushSettings);
    await Promise.all([...shutdownTasks].map((task) => settle(task)));
    try {
      await acknowledgeQuit();
    } catch (error) {
      console.error('[shell] quit acknowledgement failed', error);
    }
  })().finally(() => {
    running = null;
  });
  return running;
}

/** Answers "app-will-quit" with the handshake over the settings file's flush; installed once per page. */
export function installQuitHandshake(flushSettings: Task): Promise<Unlisten> {
  if (!installed) {
    installed = listen(APP_WILL_QUIT_EVENT, () => {
      void runQuitHandshake(flushSettings);
    });
    installed.catch(() => {
      installed = null;
    });
  }
  return installed;
}

export function _resetQuitForTest(): void {
  shutdownTasks.clear();
  installed = null;
  running = null;
}
