import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { randomBytes } from '@noble/ciphers/utils.js';
import { deflateSync, inflateSync, strFromU8, strToU8 } from 'fflate';
import { base64ToBytes, bytesToBase64 } from '../../core/device/imageBytes';
import { RelayError } from './errors';
import type { RelayFrame } from './frames';
import type { RelayRole } from './limits';

/**
 * A sealed payload: key id and base64 of nonce ‖ ciphertext ‖ tag; `n`, the sender's frame
 * counter, when the frame belongs to a pairing session.
 */
export interface SealedEnvelope {
  e: 1;
  k: string;
  d: string;
  n?: number;
}

export function isSealedEnvelope(value: unknown): value is SealedEnvelope {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return false;
  const record = value as Record<string, unknown>;
  if (record.n !== undefined && !(Number.isSafeInteger(record.n) && (record.n as number) > 0)) return false;
  return record.e === 1 && typeof record.k === 'string' && typeof record.d === 'string';
}

/**
 * The pairing session a sealed frame belongs to: the session id both ends agreed on (the
 * executor's challenge), the role that sent it and the sender's counter, which only grows. All go
 * into the associated data, so a node that keeps a frame can neither replay it later in the
 * session nor in another, nor reflect it back to its sender.
 */
export interface SessionBinding {
  sid: string;
  from: RelayRole;
  n: number;
}

/** A frame that cannot be sealed or opened; such frames are dropped, never answered. */
export class FrameCryptoError extends RelayError {
  override readonly name = 'FrameCryptoError';
}

const NONCE_BYTES = 24;

/**
 * The executor's challenge for a new pairing: sealed, but outside any session, since it is what
 * both ends take as the session id.
 */
export const PAIRING_TYPE = 'event.pairing';

/** What the cipher needs of the credentials: the node rule and the account's keys. */
export interface CipherKeys {
  requiresE2E(nodeId: string): boolean;
  currentKey(): { kid: string; key: Uint8Array } | undefined;
  allKeys(): ReadonlyMap<string, Uint8Array>;
}

function associatedData(frame: Pick<RelayFrame, 'type' | 'cid'>, binding?: SessionBinding): Uint8Array {
  if (!binding) return strToU8(`1|${frame.type}|${frame.cid ?? ''}`);
  return strToU8(`2|${frame.type}|${frame.cid ?? ''}|${binding.sid}|${binding.from}|${binding.n}`);
}

/** Seals a payload with the given key: raw DEFLATE, then XChaCha20-Poly1305 bound to the frame. */
export function sealPayload(
  payload: unknown,
  frame: Pick<RelayFrame, 'type' | 'cid'>,
  kid: string,
  key: Uint8Array,
  nonce: Uint8Array = randomBytes(NONCE_BYTES),
  binding?: SessionBinding,
): SealedEnvelope {
  const plain = deflateSync(strToU8(JSON.stringify(payload ?? null)), { level: 6 });
  const sealed = xchacha20poly1305(key, nonce, associatedData(frame, binding)).encrypt(plain);
  const out = new Uint8Array(nonce.length + sealed.length);
  out.set(nonce, 0);
  out.set(sealed, nonce.length);
  const envelope: SealedEnvelope = { e: 1, k: kid, d: bytesToBase64(out) };
  if (binding) envelope.n = binding.n;
  return envelope;
}

function cryptoError(message: string): FrameCryptoError {
  return new FrameCryptoError('E2E_DECRYPT_FAILED', message);
}

/**
 * Opens an envelope with the key of its kid; with `session`, as a frame that role sent in that
 * session at the counter the envelope names. Every failure is a `FrameCryptoError`.
 */
export function openEnvelope(
  envelope: SealedEnvelope,
  frame: Pick<RelayFrame, 'type' | 'cid'>,
  keys: ReadonlyMap<string, Uint8Array>,
  session?: { sid: string; from: RelayRole },
): unknown {
  let binding: SessionBinding | undefined;
  if (session !== undefined) {
    if (envelope.n === undefined) throw cryptoError('Frame carries no session counter');
    binding = { ...session, n: envelope.n };
  }
  const key = keys.get(envelope.k);
  if (!key) throw cryptoError(`No key for kid=${envelope.k} (key rotation? re-fetch the key)`);
  let bytes: Uint8Array;
  try {
    if (!/^[A-Za-z0-9+/]*={0,2}$/.test(envelope.d)) throw new Error('bad alphabet');
    bytes = base64ToBytes(envelope.d);
  } catch {
    throw cryptoError('Ciphertext is not valid base64');
  }
  if (bytes.length <= NONCE_BYTES) throw cryptoError('Ciphertext too short');
  let plain: Uint8Array;
  try {
    plain = xchacha20poly1305(key, bytes.subarray(0, NONCE_BYTES), associatedData(frame, binding)).decrypt(
      bytes.subarray(NONCE_BYTES),
    );
  } catch {
    throw cryptoError('Decryption failed (wrong key or tampered frame)');
  }
  let text: string;
  try {
    text = strFromU8(inflateSync(plain));
  } catch {
    throw cryptoError('Decompression failed');
  }
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw cryptoError('Decrypted content is not valid JSON');
  }
}

/**
 * End-to-end sealing of conversation frames on every node that requires it. The frames of a
 * pairing belong to its session: every frame sent carries the next counter of this end, and a
 * frame received must come from the other role of the same session with a counter above the last
 * one opened. Repeats, older frames, reflected frames and frames of another session are dropped,
 * and once a first session began, so are frames outside one: only the executor's challenge that
 * opens a session travels outside it.
 */
export class FrameCipher {
  private sid: string | undefined;
  /** Set by the first session: from then on, frames outside one are never opened. */
  private paired = false;
  private sent = 0;
  private received = 0;

  constructor(
    private readonly keys: CipherKeys,
    private readonly nodeId: () => string,
    private readonly role: RelayRole,
  ) {}

  /** Starts a pairing session (or, with nothing, ends it); both counters start again. */
  bindSession(sid: string | undefined): void {
    this.sid = sid || undefined;
    if (this.sid) this.paired = true;
    this.sent = 0;
    this.received = 0;
  }

  session(): string | undefined {
    return this.sid;
  }

  /**
   * The payload to send: unchanged on nodes the service runs itself, else sealed. Outside a
   * session a frame is sealed without a counter, and the other end drops it.
   */
  seal(payload: unknown, frame: Pick<RelayFrame, 'type' | 'cid'>): unknown {
    if (!this.keys.requiresE2E(this.nodeId())) return payload;
    const current = this.keys.currentKey();
    if (!current) {
      throw new FrameCryptoError('E2E_KEY_MISSING', 'Missing end-to-end encryption key; refusing to send plaintext');
    }
    if (this.sid === undefined || frame.type === PAIRING_TYPE)
      return sealPayload(payload, frame, current.kid, current.key);
    this.sent += 1;
    const binding: SessionBinding = { sid: this.sid, from: this.role, n: this.sent };
    return sealPayload(payload, frame, current.kid, current.key, undefined, binding);
  }

  /** The payload received; plaintext is accepted only where sealing is not required. */
  open(payload: unknown, frame: Pick<RelayFrame, 'type' | 'cid'>): unknown {
    if (!isSealedEnvelope(payload)) {
      if (!this.keys.requiresE2E(this.nodeId())) return payload;
      throw new FrameCryptoError(
        'PLAINTEXT_ON_E2E_NODE',
        'Received a plaintext bridged frame on an encrypted node; dropped',
      );
    }
    if (frame.type === PAIRING_TYPE) {
      if (this.role !== 'controller') throw new FrameCryptoError('E2E_REPLAY', 'Unexpected pairing frame; dropped');
      return openEnvelope(payload, frame, this.keys.allKeys());
    }
    if (this.sid === undefined) {
      if (!this.paired) return openEnvelope(payload, frame, this.keys.allKeys());
      throw new FrameCryptoError('E2E_NO_SESSION', 'Frame outside a pairing session; dropped');
    }
    if (payload.n === undefined || payload.n <= this.received) {
      throw new FrameCryptoError('E2E_REPLAY', 'Repeated or out-of-session frame; dropped');
    }
    const from: RelayRole = this.role === 'controller' ? 'executor' : 'controller';
    const opened = openEnvelope(payload, frame, this.keys.allKeys(), { sid: this.sid, from });
    this.received = payload.n;
    return opened;
  }
}
