import { getInternals, type EventEnvelope, type ShellInternals } from './internals';

/** What a listener receives: the event name and its JSON payload. */
export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;
export type Unlisten = () => void;

const EVENT_NAME = /^[A-Za-z0-9\-/:_]+$/;

/**
 * The page's dispatcher, bound to the internals object it took delivery from: the listeners belong
 * to that object, so a page (or a test) that gets a new one starts with none.
 */
let attachedTo: { internals: ShellInternals; listeners: Map<string, Set<EventHandler>> } | null = null;

function dispatch(listeners: Map<string, Set<EventHandler>>, envelope: EventEnvelope): void {
  const set = listeners.get(envelope.event);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler({ event: envelope.event, payload: envelope.payload });
    } catch (error) {
      console.error('[shell] event handler failed', envelope.event, error);
    }
  }
}

/** Takes over event delivery from the injected stub and replays what it queued. */
function attach(internals: ShellInternals): Map<string, Set<EventHandler>> {
  if (attachedTo?.internals === internals) return attachedTo.listeners;
  const listeners = new Map<string, Set<EventHandler>>();
  attachedTo = { internals, listeners };
  internals.deliver = (envelope) => dispatch(listeners, envelope);
  return listeners;
}

function replayPending(internals: ShellInternals, listeners: Map<string, Set<EventHandler>>): void {
  for (const envelope of internals.pending.splice(0)) dispatch(listeners, envelope);
}

export function isValidEventName(name: string): boolean {
  return EVENT_NAME.test(name);
}

/** Subscribes to a native event. Resolves to the unsubscribe function. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  if (!isValidEventName(event)) throw new Error(`invalid event name: ${event}`);
  const internals = getInternals();
  if (!internals) throw new Error(`shell is not available: listen ${event}`);
  const listeners = attach(internals);
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const h = handler as EventHandler;
  set.add(h);
  replayPending(internals, listeners);
  return () => {
    listeners.get(event)?.delete(h);
  };
}
