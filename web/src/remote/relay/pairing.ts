/**
 * The pairing handshake over the relay. At each pairing the executor sends a fresh challenge; it
 * becomes the session id of every sealed frame after it, and the controller's hello proves its key
 * over it: HMAC-SHA-256 keyed by the SHA-256 (hex) of the key, over "challenge|deviceId". The
 * executor keeps only that digest of an allowed controller's key, and a node that kept an old
 * hello cannot answer a new challenge with it.
 */
const CHALLENGE_BYTES = 16;

function hex(bytes: Uint8Array): string {
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export function newChallenge(): string {
  return hex(globalThis.crypto.getRandomValues(new Uint8Array(CHALLENGE_BYTES)));
}

export async function keyDigest(key: string): Promise<string> {
  return hex(new Uint8Array(await globalThis.crypto.subtle.digest('SHA-256', new TextEncoder().encode(key))));
}

/** The proof over `challenge` by the holder of the key whose digest is `digest`. */
export async function helloProof(digest: string, challenge: string, deviceId: string): Promise<string> {
  const encoder = new TextEncoder();
  const hmac = await globalThis.crypto.subtle.importKey(
    'raw',
    encoder.encode(digest),
    { name: 'HMAC', hash: 'SHA-256' },
    false,
    ['sign'],
  );
  return hex(
    new Uint8Array(await globalThis.crypto.subtle.sign('HMAC', hmac, encoder.encode(`${challenge}|${deviceId}`))),
  );
}

/** Compares two proofs without stopping at the first difference. */
export function sameProof(a: string, b: string): boolean {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i++) diff |= a.charCodeAt(i) ^ b.charCodeAt(i);
  return diff === 0;
}
