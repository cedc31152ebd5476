import { getInternals, type EventEnvelope } from './internals';

/** What a listener receives: the event name and its JSON payload. */
export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;
export type Unlisten = () => void;

const EVENT_NAME = /^[A-Za-z0-9\-/:_]+$/;

const listeners = new Map<string, Set<EventHandler>>();
let attachedTo: object | null = null;

function dispatch(envelope: EventEnvelope): void {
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
function attach(): void {
  const internals = getInternals();
  if (!internals || attachedTo === internals) return;
  attachedTo = internals;
  internals.deliver = dispatch;
  const queued = internals.pending.splice(0);
  for (const envelope of queued) dispatch(envelope);
}

export function isValidEventName(name: string): boolean {
  return EVENT_NAME.test(name);
}

/** Subscribes to a native event. Resolves to the unsubscribe function. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  if (!isValidEventName(event)) throw new Error(`invalid event name: ${event}`);
  if (!getInternals()) throw new Error(`shell is not available: listen ${event}`);
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const h = handler as EventHandler;
  set.add(h);
  attach();
  return () => {
    listeners.get(event)?.delete(h);
  };
}

/** Test helper: forget every listener. */
export function _resetEventsForTest(): void {
  listeners.clear();
  attachedTo = null;
}
