// Gateway keys sent to a remotely controlled computer travel sealed for that computer's page:
// ECDH P-256 with an ephemeral key, HKDF-SHA-256, AES-GCM-256.

export interface SealPublicKey {
  kid: string;
  jwk: { kty: string; crv: string; x: string; y: string };
}

export interface SealedGatewayKey {
  sealed: { kid: string; epk: { kty: string; crv: string; x: string; y: string }; iv: string; ct: string };
}

export interface SealKeyPair extends SealPublicKey {
  privateKey: CryptoKey;
}

// Both ends must use the same salt and info; they name the purpose and the format version.
const SALT = new TextEncoder().encode('quorvik.gateway-key-seal.salt.v1').slice(0, 32);
const INFO = new TextEncoder().encode('quorvik gateway key seal v1');

export const SEAL_TEXTS = {
  staleKid: 'sealed key was made for a previous session of this device; reload and retry',
  noSealKey:
    'The controlled computer cannot receive keys securely (it is running an older version). Update it, or add the key on that computer.',
  unsealed: 'gateway keys must be sealed for this device',
  noCrypto: 'WebCrypto is unavailable on this device',
};

function subtle(): SubtleCrypto {
  const s = globalThis.crypto?.subtle;
  if (!s) throw new Error(SEAL_TEXTS.noCrypto);
  return s;
}

const toB64 = (bytes: ArrayBuffer | Uint8Array) => {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let s = '';
  for (const b of view) s += String.fromCharCode(b);
  return btoa(s);
};
const fromB64 = (text: string) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

function publicJwk(jwk: JsonWebKey): SealPublicKey['jwk'] {
  return { kty: String(jwk.kty), crv: String(jwk.crv), x: String(jwk.x), y: String(jwk.y) };
}

async function aesKey(privateKey: CryptoKey, publicKey: CryptoKey, usage: KeyUsage): Promise<CryptoKey> {
  const shared = await subtle().deriveBits({ name: 'ECDH', public: publicKey }, privateKey, 256);
  const hkdf = await subtle().importKey('raw', shared, 'HKDF', false, ['deriveKey']);
  return subtle().deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt: SALT, info: INFO },
    hkdf,
    { name: 'AES-GCM', length: 256 },
    false,
    [usage],
  );
}

const importPublic = (jwk: SealPublicKey['jwk']) =>
  subtle().importKey('jwk', { ...jwk, ext: true }, { name: 'ECDH', namedCurve: 'P-256' }, false, []);

/** The executor's key pair of this page, published as {kid, jwk}. */
export async function createSealKey(now = Date.now()): Promise<SealKeyPair> {
  const pair = (await subtle().generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, [
    'deriveBits',
  ])) as CryptoKeyPair;
  const jwk = await subtle().exportKey('jwk', pair.publicKey);
  const random = Array.from(globalThis.crypto.getRandomValues(new Uint8Array(6)), (b) => (b % 36).toString(36)).join(
    '',
  );
  return { kid: `${now.toString(36)}-${random}`, jwk: publicJwk(jwk), privateKey: pair.privateKey };
}

/** Seals a key for the executor that published `target`. */
export async function sealGatewayKey(key: string, target: SealPublicKey | null | undefined): Promise<SealedGatewayKey> {
  if (!target) throw new Error(SEAL_TEXTS.noSealKey);
  const ephemeral = (await subtle().generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, [
    'deriveBits',
  ])) as CryptoKeyPair;
  const aes = await aesKey(ephemeral.privateKey, await importPublic(target.jwk), 'encrypt');
  const iv = globalThis.crypto.getRandomValues(new Uint8Array(12));
  const ct = await subtle().encrypt({ name: 'AES-GCM', iv }, aes, new TextEncoder().encode(key));
  return {
    sealed: {
      kid: target.kid,
      epk: publicJwk(await subtle().exportKey('jwk', ephemeral.publicKey)),
      iv: toB64(iv),
      ct: toB64(ct),
    },
  };
}

export function isSealedKey(value: unknown): value is SealedGatewayKey {
  return (
    !!value &&
    typeof value === 'object' &&
    !!(value as SealedGatewayKey).sealed &&
    typeof (value as SealedGatewayKey).sealed.ct === 'string'
  );
}

/** Opens a key sealed for this page's key pair. */
export async function openSealedKey(value: SealedGatewayKey, own: SealKeyPair): Promise<string> {
  const { kid, epk, iv, ct } = value.sealed;
  if (kid !== own.kid) throw new Error(SEAL_TEXTS.staleKid);
  const aes = await aesKey(own.privateKey, await importPublic(epk), 'decrypt');
  const plain = await subtle().decrypt({ name: 'AES-GCM', iv: fromB64(iv) }, aes, fromB64(ct));
  return new TextDecoder().decode(plain);
}
