// The object the desktop shell injects into the main view's top frame at document start.
// Its presence is what tells the page that it runs inside the application.

export const INTERNALS_NAME = '__QUORVIK_INTERNALS__';
export const INVOKE_KEY_HEADER = 'x-qv-invoke-key';
export const IPC_ORIGIN = 'ipc://localhost';
/**
 * Names a script message handler of the shell would carry. The shell registers none (WebKitGTK
 * shows every handler to every frame); preview frames check that none of these is reachable.
 */
export const SHELL_HANDLER_NAMES: readonly string[] = ['ipc', 'quorvik', INTERNALS_NAME];

/** One native event as the shell hands it to `deliver`. */
export interface EventEnvelope {
  event: string;
  payload: unknown;
}

export interface ShellInternals {
  /** Per-launch secret that every command-channel request carries. */
  invokeKey: string;
  /** Label of the window this view lives in ("main"). */
  label: string;
  /** True when the app was started for automation (`--automation`): test hooks may appear. */
  automation?: boolean;
  /** Events that arrived before the page took over delivery, oldest first. */
  pending: EventEnvelope[];
  /** Called by the shell for each event; the page replaces it with its dispatcher. */
  deliver: (envelope: EventEnvelope) => void;
  /**
   * Optional transport override. The test host and unit tests install one; the real shell
   * never sets it, so calls go through `fetch` on the ipc scheme.
   */
  transport?: ShellTransport;
}

/** A request body: a JSON argument object, or raw bytes with request headers. */
export type ShellBody =
  | { kind: 'json'; args: unknown; headers?: Record<string, string> }
  | { kind: 'bytes'; bytes: Uint8Array; headers?: Record<string, string> };

/** Resolves to the JSON answer or to raw bytes; rejects with the error text. */
export type ShellTransport = (command: string, body: ShellBody) => Promise<unknown>;

type WindowWithInternals = Window & { [INTERNALS_NAME]?: ShellInternals };

export function getInternals(): ShellInternals | undefined {
  if (typeof window === 'undefined') return undefined;
  const value = (window as WindowWithInternals)[INTERNALS_NAME];
  return value && typeof value === 'object' ? value : undefined;
}

export function hasInternals(): boolean {
  return getInternals() !== undefined;
}
