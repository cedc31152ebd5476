import { getInternals, INVOKE_KEY_HEADER, IPC_ORIGIN, type ShellBody } from './internals';

export class ShellUnavailableError extends Error {
  constructor(command: string) {
    super(`shell is not available: ${command}`);
    this.name = 'ShellUnavailableError';
  }
}

export interface InvokeOptions {
  headers?: Record<string, string>;
}

/** Calls a command or plugin operation with a JSON argument object. */
export function invoke<T = unknown>(command: string, args?: unknown, options: InvokeOptions = {}): Promise<T> {
  const body: ShellBody = { kind: 'json', args: args ?? {} };
  if (options.headers) body.headers = options.headers;
  return send(command, body) as Promise<T>;
}

/** Calls a command whose argument is raw bytes; request headers carry the metadata. */
export function invokeBytes<T = unknown>(
  command: string,
  bytes: Uint8Array,
  headers: Record<string, string> = {},
): Promise<T> {
  return send(command, { kind: 'bytes', bytes, headers }) as Promise<T>;
}

async function send(command: string, body: ShellBody): Promise<unknown> {
  const internals = getInternals();
  if (!internals) throw new ShellUnavailableError(command);
  if (internals.transport) return internals.transport(command, body);
  return fetchTransport(internals.invokeKey, command, body);
}

export function ipcUrl(command: string): string {
  return `${IPC_ORIGIN}/${encodeURIComponent(command)}`;
}

async function fetchTransport(invokeKey: string, command: string, body: ShellBody): Promise<unknown> {
  const headers: Record<string, string> = { ...(body.headers ?? {}), [INVOKE_KEY_HEADER]: invokeKey };
  let payload: BodyInit;
  if (body.kind === 'json') {
    headers['Content-Type'] = 'application/json';
    payload = JSON.stringify(body.args ?? {});
  } else {
    headers['Content-Type'] = 'application/octet-stream';
    payload = body.bytes as Uint8Array<ArrayBuffer>;
  }
  const response = await fetch(ipcUrl(command), { method: 'POST', headers, body: payload });
  if (!response.ok) throw await response.text();
  const type = (response.headers.get('Content-Type') ?? '').toLowerCase();
  if (type.startsWith('application/octet-stream')) return new Uint8Array(await response.arrayBuffer());
  const text = await response.text();
  return text === '' ? null : JSON.parse(text);
}
