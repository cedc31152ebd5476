/**
 * The page's view of application updates: the channel this installation has, whether a newer
 * version exists, and the progress of downloading and installing it. Nothing is persisted.
 */
import { createStore, type StoreApi } from 'zustand/vanilla';
import { getCapabilities, hasNativeHost } from '../host/nativeHost';
import { t } from '../i18n/i18n';
import { checkForUpdate, downloadAndInstall, relaunchApp, type DownloadEvent, type UpdateOffer } from '../shell';

export type UpdateChannel = 'desktop' | 'android' | 'none';

export interface UpdateInfo {
  version: string;
  notes: string;
  date: string;
}

export type UpdateStage =
  | { phase: 'idle' }
  | { phase: 'checking' }
  | { phase: 'available'; info: UpdateInfo }
  | { phase: 'none' }
  | { phase: 'downloading'; downloaded: number; total: number }
  | { phase: 'installing' }
  | { phase: 'ready' }
  | { phase: 'error'; message: string };

export interface UpdateHandle {
  channel: 'desktop';
  offer: UpdateOffer;
}

export interface UpdateState {
  stage: UpdateStage;
  handle: UpdateHandle | null;
  lastCheckedAt: number;
  lastAttemptAt: number;
  check(options?: { manual?: boolean; maxAgeMs?: number }): Promise<void>;
  install(): Promise<void>;
  relaunchApp(): Promise<void>;
}

/** Automatic checks keep at least this far apart. */
export const MIN_AUTO_SPACING_MS = 60_000;
const BUSY: ReadonlySet<UpdateStage['phase']> = new Set(['checking', 'downloading', 'installing', 'ready']);

/** What the store needs of the application shell; tests pass their own. */
export interface UpdateDeps {
  channel(): UpdateChannel;
  check(): Promise<UpdateOffer | null>;
  downloadAndInstall(rid: number, onEvent: (e: DownloadEvent) => void): Promise<void>;
  relaunch(): Promise<void>;
  now(): number;
}

export function updateChannel(): UpdateChannel {
  if (!hasNativeHost()) return 'none';
  const caps = getCapabilities();
  if (caps.family === 'desktop') return 'desktop';
  if (caps.os === 'android') return 'android';
  return 'none';
}

/** Why there are no automatic updates here; nothing for a channel that has them. */
export function updateChannelHint(): string | undefined {
  if (updateChannel() !== 'none') return undefined;
  return getCapabilities().os === 'ios' ? t('update:channelHint.ios') : t('update:channelHint.none');
}

export function hasPendingUpdate(stage: UpdateStage): boolean {
  return stage.phase === 'available' || stage.phase === 'ready';
}

/** "0 MB" for nothing, whole kibibytes below a mebibyte, else mebibytes with one decimal. */
export function formatUpdateBytes(bytes: number): string {
  if (bytes <= 0) return '0 MB';
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : '';

export function createUpdateStore(deps: UpdateDeps): StoreApi<UpdateState> {
  return createStore<UpdateState>()((set, get) => ({
    stage: { phase: 'idle' },
    handle: null,
    lastCheckedAt: 0,
    lastAttemptAt: 0,

    async check(options = {}) {
      // The Android channel belongs to the mobile builds; this build checks the desktop one only.
      if (deps.channel() !== 'desktop') return;
      const { stage, lastCheckedAt, lastAttemptAt } = get();
      if (BUSY.has(stage.phase)) return;
      const manual = options.manual === true;
      const now = deps.now();
      if (!manual) {
        if (options.maxAgeMs !== undefined && now - lastCheckedAt < options.maxAgeMs) return;
        if (now - lastAttemptAt < MIN_AUTO_SPACING_MS) return;
      }
      set({ lastAttemptAt: now, ...(manual ? { stage: { phase: 'checking' } as const } : {}) });
      try {
        const offer = await deps.check();
        set({
          lastCheckedAt: deps.now(),
          handle: offer ? { channel: 'desktop', offer } : null,
          stage: offer
            ? { phase: 'available', info: { version: offer.version, notes: offer.body ?? '', date: offer.date ?? '' } }
            : { phase: 'none' },
        });
      } catch (error) {
        if (manual) set({ stage: { phase: 'error', message: messageOf(error) || t('update:checkFailed') } });
        else if (get().stage.phase === 'checking') set({ stage: { phase: 'idle' } });
      }
    },

    async install() {
      const { handle } = get();
      if (!handle) return;
      let downloaded = 0;
      let total = 0;
      set({ stage: { phase: 'downloading', downloaded, total } });
      const report = () => set({ stage: { phase: 'downloading', downloaded, total } });
      try {
        await deps.downloadAndInstall(handle.offer.rid, (e) => {
          if (e.event === 'Started') {
            total = e.data.contentLength ?? 0;
            downloaded = 0;
          } else if (e.event === 'Progress') {
            downloaded += e.data.chunkLength;
          } else {
            if (total === 0) total = downloaded;
            downloaded = total;
          }
          report();
        });
        set({ stage: { phase: 'ready' } });
      } catch (error) {
        set({ stage: { phase: 'error', message: messageOf(error) || t('update:downloadFailed') } });
      }
    },

    relaunchApp: () => deps.relaunch(),
  }));
}

export const updateStore = createUpdateStore({
  channel: updateChannel,
  check: () => checkForUpdate(),
  downloadAndInstall,
  relaunch: relaunchApp,
  now: () => Date.now(),
});
