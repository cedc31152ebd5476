/** One message of the relay wire: a JSON text per WebSocket message. */
export interface RelayFrame {
  v: 1;
  type: string;
  /** Request id, echoed by the answer. */
  id?: string;
  /** The conversation the frame belongs to. */
  cid?: string;
  payload?: unknown;
}

/** Conversation-level frame types: their payloads are sealed end to end on nodes that require it. */
export const SEALED_PREFIXES = ['rpc.', 'turn.', 'draft.', 'approval.', 'question.', 'event.'] as const;

export function isSealedType(type: string): boolean {
  return SEALED_PREFIXES.some((prefix) => type.startsWith(prefix));
}

export function encodeFrame(frame: RelayFrame): string {
  const out: Record<string, unknown> = { v: 1, type: frame.type };
  if (frame.id !== undefined) out.id = frame.id;
  if (frame.cid !== undefined) out.cid = frame.cid;
  if (frame.payload !== undefined) out.payload = frame.payload;
  return JSON.stringify(out);
}

/** The frame of a received text, or nothing when the text is not a frame (such texts are dropped). */
export function decodeFrame(text: string): RelayFrame | undefined {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return undefined;
  const record = value as Record<string, unknown>;
  if (record.v !== 1 || typeof record.type !== 'string' || record.type === '') return undefined;
  const frame: RelayFrame = { v: 1, type: record.type };
  if (typeof record.id === 'string') frame.id = record.id;
  if (typeof record.cid === 'string') frame.cid = record.cid;
  if ('payload' in record) frame.payload = record.payload;
  return frame;
}

let requestCounter = 0;

/** A request id: the type, the time in base 36 and a per-program counter. */
export function newRequestId(type: string, now: number = Date.now()): string {
  requestCounter += 1;
  return `${type}-${now.toString(36)}-${requestCounter}`;
}
