import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { randomBytes } from '@noble/ciphers/utils.js';
import { deflateSync, inflateSync, strFromU8, strToU8 } from 'fflate';
import { base64ToBytes, bytesToBase64 } from '../../core/device/imageBytes';
import { RelayError } from './errors';
import type { RelayFrame } from './frames';

/** A sealed payload: key id and base64 of nonce ‖ ciphertext ‖ tag. */
export interface SealedEnvelope {
  e: 1;
  k: string;
  d: string;
}

export function isSealedEnvelope(value: unknown): value is SealedEnvelope {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return false;
  const record = value as Record<string, unknown>;
  return record.e === 1 && typeof record.k === 'string' && typeof record.d === 'string';
}

/** A frame that cannot be sealed or opened; such frames are dropped, never answered. */
export class FrameCryptoError extends RelayError {
  override readonly name = 'FrameCryptoError';
}

const NONCE_BYTES = 24;

/** What the cipher needs of the credentials: the node rule and the account's keys. */
export interface CipherKeys {
  requiresE2E(nodeId: string): boolean;
  currentKey(): { kid: string; key: Uint8Array } | undefined;
  allKeys(): ReadonlyMap<string, Uint8Array>;
}

function associatedData(frame: Pick<RelayFrame, 'type' | 'cid'>): Uint8Array {
  return strToU8(`1|${frame.type}|${frame.cid ?? ''}`);
}

/** Seals a payload with the given key: raw DEFLATE, then XChaCha20-Poly1305 bound to the frame. */
export function sealPayload(
  payload: unknown,
  frame: Pick<RelayFrame, 'type' | 'cid'>,
  kid: string,
  key: Uint8Array,
  nonce: Uint8Array = randomBytes(NONCE_BYTES),
): SealedEnvelope {
  const plain = deflateSync(strToU8(JSON.stringify(payload ?? null)), { level: 6 });
  const sealed = xchacha20poly1305(key, nonce, associatedData(frame)).encrypt(plain);
  const out = new Uint8Array(nonce.length + sealed.length);
  out.set(nonce, 0);
  out.set(sealed, nonce.length);
  return { e: 1, k: kid, d: bytesToBase64(out) };
}

function cryptoError(message: string): FrameCryptoError {
  return new FrameCryptoError('E2E_DECRYPT_FAILED', message);
}

/** Opens an envelope with the key of its kid; every failure is a `FrameCryptoError`. */
export function openEnvelope(
  envelope: SealedEnvelope,
  frame: Pick<RelayFrame, 'type' | 'cid'>,
  keys: ReadonlyMap<string, Uint8Array>,
): unknown {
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
    plain = xchacha20poly1305(key, bytes.subarray(0, NONCE_BYTES), associatedData(frame)).decrypt(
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

/** End-to-end sealing of conversation frames on every node that requires it. */
export class FrameCipher {
  constructor(
    private readonly keys: CipherKeys,
    private readonly nodeId: () => string,
  ) {}

  /** The payload to send: unchanged on nodes the service runs itself, else sealed. */
  seal(payload: unknown, frame: Pick<RelayFrame, 'type' | 'cid'>): unknown {
    if (!this.keys.requiresE2E(this.nodeId())) return payload;
    const current = this.keys.currentKey();
    if (!current) {
      throw new FrameCryptoError('E2E_KEY_MISSING', 'Missing end-to-end encryption key; refusing to send plaintext');
    }
    return sealPayload(payload, frame, current.kid, current.key);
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
    return openEnvelope(payload, frame, this.keys.allKeys());
  }
}
