/**
 * Remote control's executor side (this computer served to a controller) costs nothing until it is
 * wanted: its code is imported when "Allow remote control" is on at start, when it is switched on
 * later, or when a screen asks (`PageExecutor.request`, e.g. the connection log). Once loaded it
 * follows the setting itself.
 */
import { uiStore } from '../core/settings/uiStore';
import type { ComposedApp } from './appServices';

export interface AllowedSetting {
  allowed(): boolean;
  /** Called on every change of the setting's store. */
  subscribe(listener: () => void): () => void;
}

/**
 * Calls `load` now if the setting is on, else the first time it turns on; a failed load is tried
 * again when the setting turns on anew. Resolves with the first load (or at once when off). The
 * returned function stops watching.
 */
export function loadWhenAllowed(
  setting: AllowedSetting,
  load: () => Promise<void>,
): { ready: Promise<void>; stop(): void } {
  let done = false;
  let was = setting.allowed();
  let off: (() => void) | undefined;
  const attempt = (): Promise<void> =>
    load().then(
      () => {
        done = true;
        off?.();
      },
      (error: unknown) => console.warn('remote control not loaded', error),
    );
  const ready = was ? attempt() : Promise.resolve();
  off = setting.subscribe(() => {
    const now = setting.allowed();
    if (now === was) return;
    was = now;
    if (now && !done) void attempt();
  });
  if (done) off();
  return { ready, stop: () => off?.() };
}

let started = false;

/** Imports the executor's code and serves `app` with it: the page's `serveExecutor` part. */
export async function serveExecutorOnDemand(app: ComposedApp): Promise<void> {
  const { serveRemoteControl } = await import('./executorWiring');
  await serveRemoteControl(app);
}

/** Watches "Allow remote control" and loads the page's executor once it is on; called once at boot. */
export function startRemoteControl(app: Pick<ComposedApp, 'executor'>): Promise<void> {
  if (started) return Promise.resolve();
  started = true;
  return loadWhenAllowed(
    {
      allowed: () => uiStore.getState().remoteControlEnabled === true,
      subscribe: (listener) => uiStore.subscribe(listener),
    },
    () => app.executor.request(),
  ).ready;
}
