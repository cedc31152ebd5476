import { listen, type Unlisten } from './events';
import { acknowledgeQuit } from './plugins/app';

export const APP_WILL_QUIT_EVENT = 'app-will-quit';

export type ShutdownTask = () => Promise<unknown> | unknown;

/** Where a piece puts the work the page must finish before the process exits (a final checkpoint, say). */
export interface ShutdownTasks {
  /** Adds a task; the answer takes it out again. */
  register(task: ShutdownTask): () => void;
}

async function settle(task: ShutdownTask): Promise<void> {
  try {
    await task();
  } catch (error) {
    console.error('[shell] quit task failed', error);
  }
}

/**
 * The page's answer to the shell's "app-will-quit": flush the settings file first, then wait for
 * every shutdown task, then acknowledge. The root builds one and hands it to the pieces with work
 * to finish.
 */
export class QuitHandshake implements ShutdownTasks {
  private readonly tasks = new Set<ShutdownTask>();
  private running: Promise<void> | null = null;
  private listening: Promise<Unlisten> | null = null;

  register(task: ShutdownTask): () => void {
    this.tasks.add(task);
    return () => {
      this.tasks.delete(task);
    };
  }

  /** Runs the handshake over `flushSettings`; at most one runs at a time. */
  run(flushSettings: ShutdownTask): Promise<void> {
    if (this.running) return this.running;
    this.running = (async () => {
      await settle(flushSettings);
      await Promise.all([...this.tasks].map((task) => settle(task)));
      try {
        await acknowledgeQuit();
      } catch (error) {
        console.error('[shell] quit acknowledgement failed', error);
      }
    })().finally(() => {
      this.running = null;
    });
    return this.running;
  }

  /** Answers "app-will-quit" with the handshake over the settings file's flush; listens once. */
  install(flushSettings: ShutdownTask): Promise<Unlisten> {
    if (!this.listening) {
      const listening = listen(APP_WILL_QUIT_EVENT, () => {
        void this.run(flushSettings);
      });
      this.listening = listening;
      listening.catch(() => {
        if (this.listening === listening) this.listening = null;
      });
    }
    return this.listening;
  }
}
