/** The shell's side of the page's channel, built in a test: its injected object and its events. */
import { INTERNALS_NAME, getInternals, type ShellInternals, type ShellTransport } from '../internals';

type WindowWithInternals = Window & { [INTERNALS_NAME]?: ShellInternals };

/**
 * The document-start script the shell injects, as a function so tests build the same object.
 * The shell's copy is the same code with the key filled in (see README).
 */
export function installInternals(invokeKey: string, label = 'main', transport?: ShellTransport): ShellInternals {
  const internals: ShellInternals = {
    invokeKey,
    label,
    pending: [],
    deliver(envelope) {
      internals.pending.push(envelope);
    },
  };
  if (transport) internals.transport = transport;
  (window as WindowWithInternals)[INTERNALS_NAME] = internals;
  return internals;
}

export function removeInternals(): void {
  delete (window as WindowWithInternals)[INTERNALS_NAME];
}

/** Delivers an event as if the shell had sent it (the test host's event lines use this). */
export function deliverEvent(event: string, payload: unknown): void {
  const internals = getInternals();
  if (internals) internals.deliver({ event, payload });
}
