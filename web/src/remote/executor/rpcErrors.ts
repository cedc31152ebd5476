/** A refusal answered to the controller with its code; anything else thrown becomes EXEC_ERROR. */
export class RpcRefusal extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
    this.name = 'RpcRefusal';
  }
}

export type RpcAnswer = { ok: true; result: unknown } | { ok: false; error: { code: string; message: string } };

export function refuse(code: string, message: string): never {
  throw new RpcRefusal(code, message);
}

export function answerOf(error: unknown): RpcAnswer {
  if (error instanceof RpcRefusal) return { ok: false, error: { code: error.code, message: error.message } };
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : String(error);
  return { ok: false, error: { code: 'EXEC_ERROR', message } };
}

export const TRUST_LOCAL_ONLY = 'trust can only be granted on this computer';
export const SECURITY_LOCAL_ONLY = 'security settings can only be loosened on this computer';

export function record(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}
