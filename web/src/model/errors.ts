/** The error classes of a model call; httpStatus rides along wherever a status is known. */

export class ModelError extends Error {
  httpStatus?: number;
  constructor(message: string, httpStatus?: number) {
    super(message);
    this.name = new.target.name;
    if (httpStatus !== undefined) this.httpStatus = httpStatus;
  }
}

/** The fetch itself failed. */
export class ModelSendError extends ModelError {}

/** An error event inside a stream, a truncated stream, or a stream guard that fired. */
export class ModelStreamError extends ModelError {}

/** A native endpoint is missing (404/405) or answered a web page: re-send as chat/completions. */
export class TransportFallbackError extends ModelError {}

/** An error body with a negative numeric `code` (the gateway's business errors). */
export class GatewayBusinessError extends ModelError {
  readonly code: number;
  constructor(message: string, code: number, httpStatus?: number) {
    super(message, httpStatus);
    this.code = code;
  }
}

/** A gateway that is unknown, turned off, without key, or unreachable from this host. */
export class GatewayUnavailableError extends ModelError {}

/**
 * The native half refused a gateway call as set up (no route, no key, plain http to a public
 * host): nothing was sent, and sending again cannot help.
 */
export class GatewaySetupError extends GatewayUnavailableError {}

const NATIVE_SETUP_REFUSAL =
  /gateway keys travel over plain http only to local addresses|gateway is not configured on this device|gateway \S+ has no key on this device/;

/** The native refusal as a setup error; any other failure unchanged. */
export function gatewaySetupRefusal(error: unknown): unknown {
  const message = errorMessage(error);
  return NATIVE_SETUP_REFUSAL.test(message) ? new GatewaySetupError(message.replace(/^[A-Z_]+: /, '')) : error;
}

/** What a turn that failed before its first request needs to point at the gateway's settings. */
export interface GatewaySetupProblem {
  gatewayId?: string;
}

/** A failure of a gateway group's setup (not of an answer), with the gateway it concerns. */
export function gatewaySetupProblem(error: unknown, groupCode: string | undefined): GatewaySetupProblem | undefined {
  if (!(error instanceof GatewayUnavailableError)) return undefined;
  const id = typeof groupCode === 'string' && groupCode.startsWith('gw:') ? groupCode.slice(3) : undefined;
  return id ? { gatewayId: id } : {};
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

/** The attached status, else "HTTP " and three digits in the message. */
export function httpStatusOf(error: unknown): number | undefined {
  const attached = (error as { httpStatus?: unknown } | null)?.httpStatus;
  if (typeof attached === 'number') return attached;
  const match = /HTTP (\d{3})/.exec(errorMessage(error));
  return match ? Number(match[1]) : undefined;
}

export function abortError(signal?: AbortSignal): unknown {
  const reason = signal?.reason;
  if (reason instanceof Error || (typeof DOMException !== 'undefined' && reason instanceof DOMException)) return reason;
  return new DOMException('Aborted', 'AbortError');
}

export function isAbortError(error: unknown): boolean {
  return (error as { name?: unknown } | null)?.name === 'AbortError';
}
