/**
 * Updating the controlled computer's Quorvik from here: checking, installing, restarting and
 * waiting for it to come back. The state belongs to one device and one generation token; an
 * answer that arrives after the device changed or the state was reset is dropped.
 */
import { t } from '../../core/i18n/i18n';
import { RelayError, relayErrorTextOf } from '../relay/errors';
import { versionAtLeast } from '../relay/version';

export const REMOTE_UPDATE_MIN_VERSION = '0.6.0';
export const UPDATE_STATUS_MS = 10_000;
export const UPDATE_CHECK_MS = 30_000;
export const UPDATE_INSTALL_MS = 30_000;
export const UPDATE_RESTART_MS = 15_000;
export const UPDATE_INFO_MS = 5_000;
export const INSTALL_POLL_MS = 1_000;
export const COMEBACK_WAIT_MS = 180_000;
export const COMEBACK_POLL_MS = 2_000;

export type RestartModeName = 'none' | 'relaunch' | 'installer';

export interface RemoteRestart {
  mode: RestartModeName;
  hint: string;
}

export type RemoteUpdatePhase =
  | { phase: 'idle' }
  | { phase: 'checking' }
  | { phase: 'none'; current: string }
  | { phase: 'available'; current: string; info: { version: string; notes: string }; restart: RemoteRestart }
  | { phase: 'downloading'; version: string; downloaded: number; total: number }
  | { phase: 'installing'; version: string }
  | { phase: 'ready'; version: string; busy: number; blocked: boolean; restart: RemoteRestart }
  | { phase: 'restarting'; from: string; version: string; since: number }
  | { phase: 'done'; from: string; version: string }
  | { phase: 'error'; message: string }
  | { phase: 'unsupported'; message: string };

export type RemoteUpdateState = RemoteUpdatePhase & { token: number; deviceId: string | undefined };

/** The remote link as the update flow uses it. */
export interface UpdateLink {
  rpc(scope: string, method: string, args: unknown, timeoutMs: number): Promise<unknown>;
  isPeerOnline(): boolean;
}

export interface RemoteUpdateEnv {
  /** The link to the controlled device; undefined outside remote mode. */
  link(): UpdateLink | undefined;
  /** Called whenever the peer's online state may have changed. */
  subscribePeer(listener: () => void): () => void;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
}

function record(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

function restartOf(value: unknown): RemoteRestart | undefined {
  const r = record(value);
  if (r.mode !== 'none' && r.mode !== 'relaunch' && r.mode !== 'installer') return undefined;
  return { mode: r.mode, hint: text(r.hint) };
}

/** Whether a device's Quorvik can be updated from here. */
export function supportsRemoteUpdate(device: { appVersion?: string | undefined } | undefined): boolean {
  return versionAtLeast(device?.appVersion, REMOTE_UPDATE_MIN_VERSION);
}

/**
 * The executor's "update.status" answer as a phase. `installing` is the version being installed,
 * which the later phases report when the executor does not name one.
 */
export function mapExecutorStatus(status: unknown, installing = ''): RemoteUpdatePhase {
  const s = record(status);
  const restart = restartOf(s.restart) ?? { mode: 'relaunch', hint: '' };
  if (s.channel === 'none')
    return { phase: 'unsupported', message: restartOf(s.restart)?.hint || t('remote:update.noChannel') };
  const stage = record(s.stage);
  const current = text(s.current);
  const version = text(stage.version) || installing;
  switch (stage.phase) {
    case 'checking':
      return { phase: 'checking' };
    case 'none':
      return { phase: 'none', current: text(stage.current) || current };
    case 'available': {
      const info = record(stage.info);
      return {
        phase: 'available',
        current,
        info: { version: text(info.version) || text(stage.version), notes: text(info.notes) },
        restart,
      };
    }
    case 'downloading':
      return { phase: 'downloading', version, downloaded: count(stage.downloaded), total: count(stage.total) };
    case 'installing':
      return { phase: 'installing', version };
    case 'ready':
      return { phase: 'ready', version, busy: count(s.busy), blocked: false, restart };
    case 'error':
      return { phase: 'error', message: text(stage.message) || t('remote:error.fallback') };
    default:
      return { phase: 'idle' };
  }
}

/** A failed request as a phase: too old an executor, or its error text. */
export function failurePhase(error: unknown): RemoteUpdatePhase {
  if (error instanceof RelayError && error.code === 'SCOPE_DENIED')
    return { phase: 'unsupported', message: t('remote:update.tooOld', { min: REMOTE_UPDATE_MIN_VERSION }) };
  return { phase: 'error', message: relayErrorTextOf(error) };
}

interface Context {
  link: UpdateLink;
  deviceId: string | undefined;
  token: number;
}

export interface RemoteUpdateStore {
  state(): RemoteUpdateState;
  subscribe(listener: () => void): () => void;
  /** The remote device now; a different one resets the state. */
  followDevice(deviceId: string | undefined): void;
  check(): Promise<void>;
  install(options: { autoRestart: boolean }): Promise<void>;
  restart(options: { force: boolean }): Promise<void>;
  reset(): void;
}

export function createRemoteUpdateStore(env: RemoteUpdateEnv): RemoteUpdateStore {
  let state: RemoteUpdateState = { phase: 'idle', token: 0, deviceId: undefined };
  const listeners = new Set<() => void>();
  const emit = () => {
    for (const listener of [...listeners]) listener();
  };

  const live = (ctx: Context) => ctx.token === state.token;
  const set = (ctx: Context, next: RemoteUpdatePhase): boolean => {
    if (!live(ctx)) return false;
    state = { ...next, token: ctx.token, deviceId: ctx.deviceId };
    emit();
    return true;
  };
  const reset = () => {
    state = { phase: 'idle', token: state.token + 1, deviceId: state.deviceId };
    emit();
  };
  const context = (): Context => {
    const link = env.link();
    if (!link) throw new RelayError('NOT_IN_REMOTE_MODE', t('remote:update.notRemote'));
    return { link, deviceId: state.deviceId, token: state.token };
  };
  const sleep = (ms: number) => new Promise<void>((resolve) => env.setTimeout(resolve, ms));
  /** Counts the peer's offline moments while a flow watches it. */
  const watchOffline = (ctx: Context) => {
    let wentOffline = !ctx.link.isPeerOnline();
    let cameBack = false;
    const off = env.subscribePeer(() => {
      const online = ctx.link.isPeerOnline();
      if (!online) wentOffline = true;
      else if (wentOffline) cameBack = true;
    });
    return {
      wentOffline: () => wentOffline,
      cameBack: () => cameBack,
      stop: off,
    };
  };
  const status = (ctx: Context) => ctx.link.rpc('host', 'update.status', {}, UPDATE_STATUS_MS);

  const waitForComeback = async (ctx: Context, from: string, expected: string) => {
    const since = env.now();
    if (!set(ctx, { phase: 'restarting', from, version: expected, since })) return;
    const watch = watchOffline(ctx);
    try {
      while (live(ctx) && env.now() - since < COMEBACK_WAIT_MS) {
        await sleep(COMEBACK_POLL_MS);
        if (!live(ctx)) return;
        if (!ctx.link.isPeerOnline()) continue;
        let version = '';
        try {
          version = text(record(await ctx.link.rpc('host', 'info', {}, UPDATE_INFO_MS)).appVersion);
        } catch {
          continue;
        }
        if (version && (version !== from || version === expected || watch.cameBack())) {
          set(ctx, { phase: 'done', from, version });
          return;
        }
      }
      set(ctx, {
        phase: 'error',
        message: t('remote:update.comebackTimeout', { minutes: Math.round(COMEBACK_WAIT_MS / 60_000) }),
      });
    } finally {
      watch.stop();
    }
  };

  const restartWith = async (ctx: Context, force: boolean) => {
    const previous = state;
    let before: Record<string, unknown> = {};
    try {
      before = record(await status(ctx));
    } catch {
      // The version before the restart is only a hint for the comeback check.
    }
    if (!live(ctx)) return;
    const from = text(before.current);
    const expected = previous.phase === 'ready' ? previous.version : '';
    try {
      await ctx.link.rpc('host', 'update.restart', { force }, UPDATE_RESTART_MS);
    } catch (error) {
      if (!live(ctx)) return;
      const code = error instanceof RelayError ? error.code : '';
      if (code !== 'BUSY' && code !== 'RESTART_UNAVAILABLE') {
        set(ctx, failurePhase(error));
        return;
      }
      let now: Record<string, unknown> = {};
      try {
        now = record(await status(ctx));
      } catch {
        // Keep what the last answer said.
      }
      const busy = typeof now.busy === 'number' ? count(now.busy) : previous.phase === 'ready' ? previous.busy : 0;
      const message = error instanceof Error ? error.message : '';
      const restart: RemoteRestart =
        code === 'RESTART_UNAVAILABLE'
          ? { mode: 'none', hint: message && message !== code ? message : '' }
          : (restartOf(now.restart) ??
            (previous.phase === 'ready' ? previous.restart : { mode: 'relaunch', hint: '' }));
      const version = expected || mapVersion(now);
      set(ctx, { phase: 'ready', version, busy, blocked: code === 'BUSY', restart });
      return;
    }
    await waitForComeback(ctx, from, expected);
  };

  const api: RemoteUpdateStore = {
    state: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    followDevice(deviceId) {
      if (deviceId === state.deviceId) return;
      state = { phase: 'idle', token: state.token + 1, deviceId };
      emit();
    },
    async check() {
      let ctx: Context;
      try {
        ctx = context();
      } catch (error) {
        set({ token: state.token, deviceId: state.deviceId } as Context, failurePhase(error));
        return;
      }
      set(ctx, { phase: 'checking' });
      try {
        const answer = await ctx.link.rpc('host', 'update.check', {}, UPDATE_CHECK_MS);
        set(ctx, mapExecutorStatus(answer));
      } catch (error) {
        set(ctx, failurePhase(error));
      }
    },
    async install({ autoRestart }) {
      let ctx: Context;
      try {
        ctx = context();
      } catch (error) {
        set({ token: state.token, deviceId: state.deviceId } as Context, failurePhase(error));
        return;
      }
      const before = state;
      const version = before.phase === 'available' ? before.info.version : '';
      const restartMode = before.phase === 'available' ? before.restart.mode : 'relaunch';
      const from = before.phase === 'available' ? before.current : '';
      try {
        set(ctx, mapExecutorStatus(await ctx.link.rpc('host', 'update.install', {}, UPDATE_INSTALL_MS), version));
      } catch (error) {
        set(ctx, failurePhase(error));
        return;
      }
      const watch = watchOffline(ctx);
      try {
        while (live(ctx)) {
          await sleep(INSTALL_POLL_MS);
          if (!live(ctx)) return;
          let next: RemoteUpdatePhase;
          try {
            next = mapExecutorStatus(await status(ctx), version);
          } catch (error) {
            if (!live(ctx)) return;
            if (restartMode === 'installer' && (watch.wentOffline() || !ctx.link.isPeerOnline())) {
              watch.stop();
              await waitForComeback(ctx, from, version);
            } else set(ctx, failurePhase(error));
            return;
          }
          if (next.phase === 'idle') {
            set(ctx, { phase: 'error', message: t('remote:update.stateReset') });
            return;
          }
          if (!set(ctx, next)) return;
          if (next.phase === 'ready') {
            if (autoRestart && next.busy === 0 && next.restart.mode !== 'none') await restartWith(ctx, false);
            return;
          }
          if (next.phase === 'error' || next.phase === 'unsupported' || next.phase === 'none') return;
        }
      } finally {
        watch.stop();
      }
    },
    async restart({ force }) {
      let ctx: Context;
      try {
        ctx = context();
      } catch (error) {
        set({ token: state.token, deviceId: state.deviceId } as Context, failurePhase(error));
        return;
      }
      await restartWith(ctx, force);
    },
    reset,
  };
  return api;
}

function mapVersion(status: Record<string, unknown>): string {
  const stage = record(status.stage);
  return text(stage.version) || text(record(stage.info).version);
}
