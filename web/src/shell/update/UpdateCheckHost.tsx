/**
 * The automatic update checks: 15 s after start, every 6 hours, and whenever the window comes
 * back (focus or a visible page) once the last answer is 30 minutes old. Never without a channel.
 */
import { useEffect } from 'react';
import { listen } from '../../core/shell';
import { updateChannel, updateStore } from '../../core/update/updateStore';

export const FIRST_CHECK_MS = 15_000;
export const CHECK_EVERY_MS = 6 * 60 * 60 * 1000;
export const RETURN_MAX_AGE_MS = 30 * 60 * 1000;

/** Starts the checks; the answer stops them. */
export function startUpdateChecks(options: {
  check: (o: { maxAgeMs?: number }) => unknown;
  channel: () => string;
  listenFocus?: (handler: (focused: boolean) => void) => Promise<() => void>;
}): () => void {
  const auto = (maxAgeMs?: number) => {
    if (options.channel() !== 'none') void options.check(maxAgeMs === undefined ? {} : { maxAgeMs });
  };
  const first = setTimeout(() => auto(), FIRST_CHECK_MS);
  const every = setInterval(() => auto(), CHECK_EVERY_MS);
  const onVisible = () => {
    if (document.visibilityState === 'visible') auto(RETURN_MAX_AGE_MS);
  };
  document.addEventListener('visibilitychange', onVisible);
  let stopFocus: (() => void) | null = null;
  let stopped = false;
  void options
    .listenFocus?.((focused) => {
      if (focused) auto(RETURN_MAX_AGE_MS);
    })
    .then(
      (off) => (stopped ? off() : (stopFocus = off)),
      // Without the desktop shell there is no focus event; a visible page still counts.
      () => undefined,
    );
  return () => {
    stopped = true;
    clearTimeout(first);
    clearInterval(every);
    document.removeEventListener('visibilitychange', onVisible);
    stopFocus?.();
  };
}

export function UpdateCheckHost() {
  useEffect(
    () =>
      startUpdateChecks({
        check: (o) => updateStore.getState().check(o),
        channel: updateChannel,
        listenFocus: (handler) => listen<boolean>('window-focus', ({ payload }) => handler(payload === true)),
      }),
    [],
  );
  return null;
}
