/** The executor's self-update interface, as a controller sees it. */

export interface UpdateStage {
  phase: 'idle' | 'available' | 'downloading' | 'installing' | 'ready' | string;
  [key: string]: unknown;
}

export interface RestartMode {
  mode: 'installer' | 'relaunch' | 'none';
  hint: string;
}

export interface ExecutorUpdater {
  channel: 'desktop' | 'none';
  current(): string;
  stage(): UpdateStage;
  restartMode(): RestartMode;
  check(): Promise<void>;
  install(): Promise<void>;
  restart(): Promise<void>;
}

export const NO_UPDATE_CHANNEL = 'This executor has no update channel';

export const unsupportedExecutorUpdater: ExecutorUpdater = Object.freeze({
  channel: 'none' as const,
  current: () => '',
  stage: () => ({ phase: 'idle' }),
  restartMode: () => ({ mode: 'none' as const, hint: NO_UPDATE_CHANNEL }),
  check: async () => undefined,
  install: async () => undefined,
  restart: async () => {
    throw new Error(NO_UPDATE_CHANNEL);
  },
});

/** The update store of the desktop integration, as much of it as the updater needs. */
export interface DesktopUpdateStore {
  version(): string;
  stage(): UpdateStage;
  checkNow(): Promise<void>;
  install(): Promise<void>;
  relaunch(): Promise<void>;
}

/** Linux desktops restart by relaunching the app once the update is in place. */
export function desktopExecutorUpdater(store: DesktopUpdateStore): ExecutorUpdater {
  return {
    channel: 'desktop',
    current: () => store.version(),
    stage: () => store.stage(),
    restartMode: () => ({ mode: 'relaunch', hint: '' }),
    check: () => store.checkNow(),
    async install() {
      const phase = store.stage().phase;
      if (phase === 'downloading' || phase === 'installing' || phase === 'ready') return;
      if (phase !== 'available') await store.checkNow();
      if (store.stage().phase === 'available') await store.install();
    },
    restart: () => store.relaunch(),
  };
}

export function executorUpdateStatus(updater: ExecutorUpdater, busy: number) {
  return {
    channel: updater.channel,
    current: updater.current(),
    stage: updater.stage(),
    restart: updater.restartMode(),
    busy,
  };
}
