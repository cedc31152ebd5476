import { t } from '../../core/i18n/i18n';

/** Codes sent by the relay or by the peer. */
export const RELAY_WIRE_CODES = [
  'AUTH_FAILED',
  'AUTH_TIMEOUT',
  'TOKEN_EXPIRED',
  'PROTO_MISMATCH',
  'PEER_OFFLINE',
  'NOT_ATTACHED',
  'ATTACH_REPLACED',
  'DEVICE_REPLACED',
  'DEVICE_LIMIT',
  'RATE_LIMITED',
  'SLOW_CONSUMER',
  'FRAME_TOO_LARGE',
  'SCOPE_DENIED',
  'TURN_LIMIT',
  'INTERNAL',
  'UPGRADE_REQUIRED',
] as const;

/** Codes raised by the clients themselves. */
export const RELAY_CLIENT_CODES = [
  'TIMEOUT',
  'NOT_CONNECTED',
  'DISCONNECTED',
  'UNKNOWN',
  'CONNECT_TIMEOUT',
  'EXEC_ERROR',
  'CHUNK_INCOMPLETE',
  'CHUNK_CORRUPT',
  'CHUNK_EXPIRED',
  'EXECUTOR_UNAVAILABLE',
  'EXECUTOR_CONTEXT_UNAVAILABLE',
  'SESSION_BUSY',
  'RESUME_UNAVAILABLE',
  'TURN_NOT_COMPLETED',
  'TURN_FAILED',
  'BUSY',
  'RESTART_UNAVAILABLE',
  'PAYLOAD_TOO_LARGE',
  'SELF_DEVICE',
  'LOCAL_REPO_NOT_READY',
  'REMOTE_CLEAR_FORBIDDEN',
  'NOT_IN_REMOTE_MODE',
  'CONTROL_REVOKED',
  'CONTROL_BLOCKED',
  'CONTROL_DENIED',
  'TICKET_RATE_LIMITED',
  'ACCOUNT_CHANGED',
  'NO_RELAY_NODES',
  'NO_E2E_KEY',
  'E2E_KEY_MISSING',
  'PLAINTEXT_ON_E2E_NODE',
] as const;

export type RelayErrorCode = (typeof RELAY_WIRE_CODES)[number] | (typeof RELAY_CLIENT_CODES)[number];

/** A failure of the relay link, the peer or the remote operation. */
export class RelayError extends Error {
  override readonly name: string = 'RelayError';
  constructor(
    /** A `RelayErrorCode`; a peer may send codes this build does not know, kept as they came. */
    readonly code: string,
    message: string,
    readonly params?: Record<string, unknown>,
  ) {
    super(message);
  }
}

// Codes with a text of their own; every other code shows the error's message.
const TEXT_CODES = new Set([
  'CONNECT_TIMEOUT',
  'SELF_DEVICE',
  'LOCAL_REPO_NOT_READY',
  'NOT_CONNECTED',
  'PEER_OFFLINE',
  'NOT_ATTACHED',
  'TIMEOUT',
  'DISCONNECTED',
  'CHUNK_INCOMPLETE',
  'CHUNK_CORRUPT',
  'CHUNK_EXPIRED',
  'EXECUTOR_UNAVAILABLE',
  'SCOPE_DENIED',
  'PROTO_MISMATCH',
  'TURN_LIMIT',
  'NOT_IN_REMOTE_MODE',
  'REMOTE_CLEAR_FORBIDDEN',
  'EXECUTOR_CONTEXT_UNAVAILABLE',
  'RESUME_UNAVAILABLE',
  'SESSION_BUSY',
  'TURN_NOT_COMPLETED',
  'CONTROL_REVOKED',
  'CONTROL_BLOCKED',
  'CONTROL_DENIED',
  'PAYLOAD_TOO_LARGE',
]);

/** The user's text for a relay failure. */
export function relayErrorText(code: string, message?: string, params?: Record<string, unknown>): string {
  if (TEXT_CODES.has(code)) {
    const values: Record<string, unknown> = { ...(params ?? {}) };
    if (code === 'CONNECT_TIMEOUT' && !values.reason) values.reason = t('remote:error.CONNECT_TIMEOUT_REASON');
    if (code === 'DISCONNECTED' && values.reason === undefined) values.reason = '';
    return t(`remote:error.${code}`, values);
  }
  return message || t('remote:error.fallback');
}

/** The user's text for any thrown value. */
export function relayErrorTextOf(error: unknown, fallback?: string): string {
  if (error instanceof RelayError) return relayErrorText(error.code, error.message, error.params);
  if (error instanceof Error && error.message) return error.message;
  return fallback || t('remote:error.fallback');
}
