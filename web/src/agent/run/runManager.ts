/**
 * At most one running turn per conversation: the manager owns each run's abort controller and
 * stops runs on the user's request ("user") or when the application exits ("app-exit").
 */
import { hasNativeHost } from '../../core/host/nativeHost';
import { t } from '../../core/i18n/i18n';
import type { ShutdownTasks } from '../../core/shell/quit';

export type CancelReason = 'user' | 'app-exit';

export type SettleCallback<T> = (
  value: T | undefined,
  error: unknown,
  cancelReason: CancelReason | undefined,
) => unknown;

interface RunEntry {
  sessionId: string;
  controller: AbortController;
  startedAt: number;
  promise: Promise<unknown>;
  cancelReason?: CancelReason;
}

export class ConversationRunManager {
  private readonly runs = new Map<string, RunEntry>();
  private readonly listeners = new Set<() => void>();

  constructor(private readonly now: () => number = Date.now) {}

  start<T>(
    sessionId: string,
    run: (signal: AbortSignal) => Promise<T>,
    options: { onSettled?: SettleCallback<T> } = {},
  ): Promise<T> {
    const existing = this.runs.get(sessionId);
    if (existing) return existing.promise as Promise<T>;
    const controller = new AbortController();
    const entry: RunEntry = { sessionId, controller, startedAt: this.now(), promise: Promise.resolve() };
    let started: Promise<T>;
    try {
      started = run(controller.signal);
    } catch (error) {
      started = Promise.reject(error);
    }
    entry.promise = started
      .then(
        async (value) => {
          await options.onSettled?.(value, undefined, entry.cancelReason);
          return value;
        },
        async (error: unknown) => {
          await options.onSettled?.(undefined, error, entry.cancelReason);
          throw error;
        },
      )
      .finally(() => {
        if (this.runs.get(sessionId) === entry) {
          this.runs.delete(sessionId);
          this.notify();
        }
      });
    this.runs.set(sessionId, entry);
    this.notify();
    return entry.promise as Promise<T>;
  }

  private cancel(sessionId: string, reason: CancelReason): boolean {
    const entry = this.runs.get(sessionId);
    if (!entry || entry.controller.signal.aborted) return false;
    entry.cancelReason = reason;
    entry.controller.abort(reason);
    this.notify();
    return true;
  }

  stop(sessionId: string): boolean {
    return this.cancel(sessionId, 'user');
  }

  shutdown(): void {
    for (const id of [...this.runs.keys()]) this.cancel(id, 'app-exit');
  }

  isRunning(sessionId: string): boolean {
    return this.runs.has(sessionId);
  }

  runningSessionIds(): string[] {
    return [...this.runs.keys()];
  }

  /** Settles once every run present now has settled, whatever its outcome. */
  settled(): Promise<void> {
    return Promise.all([...this.runs.values()].map((entry) => entry.promise.catch(() => undefined))).then(
      () => undefined,
    );
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private notify(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch {
        // one failing listener does not stop the others
      }
    }
  }
}

export const conversationRunManager = new ConversationRunManager();

export interface ShutdownWiring {
  /** The page's quit handshake, which waits for the task registered here. */
  quit: ShutdownTasks;
  manager?: ConversationRunManager;
  /** Writes what the runs left pending (the last checkpoints); runs after the cancel. */
  flush?: () => Promise<unknown>;
  /** How long the quit waits for cancelled runs to settle before flushing anyway. */
  settleWaitMs?: number;
  /** Whether the page runs in the desktop shell; decides quit handshake against "beforeunload". */
  desktop?: boolean;
}

/**
 * Wires application exit to the runs: in the desktop shell the quit handshake cancels every
 * run with "app-exit", waits briefly for them to settle, flushes the pending checkpoints and only
 * then lets the page acknowledge; in a browser tab "beforeunload" cancels them. Answers the
 * function that takes the wiring out again.
 */
export function installRunShutdown(wiring: ShutdownWiring): () => void {
  const manager = wiring.manager ?? conversationRunManager;
  const desktop = wiring.desktop ?? hasNativeHost();
  let release: () => void;
  if (desktop) {
    release = wiring.quit.register(async () => {
      manager.shutdown();
      const waitMs = wiring.settleWaitMs ?? 1500;
      let timer: ReturnType<typeof setTimeout> | undefined;
      await Promise.race([manager.settled(), new Promise<void>((resolve) => (timer = setTimeout(resolve, waitMs)))]);
      if (timer !== undefined) clearTimeout(timer);
      await wiring.flush?.();
    });
  } else {
    const onUnload = () => {
      manager.shutdown();
      void wiring.flush?.();
    };
    window.addEventListener('beforeunload', onUnload, { once: true });
    release = () => window.removeEventListener('beforeunload', onUnload);
  }
  return release;
}

// --- Dispatcher ----------------------------------------------------------------------------------

export interface DispatchOutcome {
  error?: string;
  [key: string]: unknown;
}

export interface DispatchChannel {
  isBusy(sessionId: string): boolean;
  hydrate(sessionId: string): Promise<unknown>;
  send(sessionId: string, input: unknown, context: unknown): Promise<boolean>;
  outcome?(sessionId: string): DispatchOutcome | undefined;
  interject?(sessionId: string, text: string): unknown;
  stop?(sessionId: string): unknown;
  progress?(sessionId: string): unknown;
  subscribe?(listener: () => void): () => void;
}

export class TurnSkipped extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'TurnSkipped';
  }
}

/** Starts turns for callers outside the screens (scheduled tasks, boards) on the page's chat store. */
export interface Dispatcher {
  /** Runs a turn to its end and answers its outcome; a failed turn throws its error. */
  dispatchTurn(sessionId: string, input: unknown, context: unknown): Promise<DispatchOutcome>;
  /** Starts a turn; `done` settles with its outcome (a failure as `error`), never rejecting. */
  dispatchTurnAsync(sessionId: string, input: unknown, context: unknown): Promise<{ done: Promise<DispatchOutcome> }>;
}

export interface DispatcherWiring {
  /** The chat store's channel, or null while it is not built. */
  channel: () => DispatchChannel | null;
  /** Whether this device currently controls another one. */
  remoteMode?: () => boolean;
}

const TEXTS = {
  get noChannel() {
    return t('tasks:dispatch.noChannel');
  },
  get remote() {
    return t('tasks:dispatch.remoteMode');
  },
  get busy() {
    return t('tasks:dispatch.busy');
  },
  get failed() {
    return t('tasks:dispatch.failed');
  },
};

export function createDispatcher(wiring: DispatcherWiring): Dispatcher {
  const refusals = (sessionId: string): DispatchChannel => {
    const channel = wiring.channel();
    if (!channel) throw new Error(TEXTS.noChannel);
    if (wiring.remoteMode?.()) throw new TurnSkipped(TEXTS.remote);
    if (channel.isBusy(sessionId)) throw new TurnSkipped(TEXTS.busy);
    return channel;
  };
  return {
    async dispatchTurn(sessionId, input, context) {
      const ch = refusals(sessionId);
      await ch.hydrate(sessionId);
      const ok = await ch.send(sessionId, input, context);
      const outcome = ch.outcome?.(sessionId) ?? {};
      if (!ok) throw new Error(outcome.error || TEXTS.failed);
      return outcome;
    },
    async dispatchTurnAsync(sessionId, input, context) {
      const ch = refusals(sessionId);
      await ch.hydrate(sessionId);
      const done = ch.send(sessionId, input, context).then(
        (ok) => {
          const outcome = ch.outcome?.(sessionId) ?? {};
          if (ok || outcome.error) return outcome;
          return { ...outcome, error: TEXTS.failed };
        },
        (error: unknown) => ({ error: error instanceof Error ? error.message : String(error) }),
      );
      return { done };
    },
  };
}
