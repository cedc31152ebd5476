import { spawnSync } from 'node:child_process';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { base64ToBytes, bytesToBase64 } from '../../core/device/imageBytes';
import {
  FrameCipher,
  FrameCryptoError,
  openEnvelope,
  PAIRING_TYPE,
  sealPayload,
  type CipherKeys,
  type SealedEnvelope,
} from './cipher';

const SEALER = resolve(__dirname, '../../../../tests/fakes/relay/sealing.py');

/** Runs requests through libsodium and zlib in Debian's Python. */
function python(requests: object[]): Record<string, unknown>[] {
  const run = spawnSync('/usr/bin/python3', [SEALER], {
    input: requests.map((r) => JSON.stringify(r)).join('\n') + '\n',
    encoding: 'utf8',
  });
  if (run.status !== 0) throw new Error(`sealing.py failed: ${run.stderr}`);
  return run.stdout
    .trim()
    .split('\n')
    .map((line) => JSON.parse(line) as Record<string, unknown>);
}

const key = Uint8Array.from({ length: 32 }, (_, i) => (i * 7 + 3) & 0xff);
const oldKey = Uint8Array.from({ length: 32 }, (_, i) => (i * 11 + 1) & 0xff);
const keyB64 = bytesToBase64(key);
const payload = { question: 'Résumé 中文 ✓', args: { n: 1, list: [true, null, 'x'.repeat(3000)] } };

function keys(
  node: { id: string },
  current: { kid: string; key: Uint8Array } | null = { kid: 'k2', key },
  role: 'controller' | 'executor' = 'controller',
): FrameCipher {
  const ring: CipherKeys = {
    requiresE2E: (id) => id !== '' && id !== 'origin',
    currentKey: () => current ?? undefined,
    allKeys: () =>
      new Map([
        ['k1', oldKey],
        ['k2', key],
      ]),
  };
  return new FrameCipher(ring, () => node.id, role);
}

describe('sealing against libsodium', () => {
  it('frames sealed here open there', () => {
    const frame = { type: 'turn.start', cid: 'conv-1' };
    const envelope = sealPayload(payload, frame, 'k2', key);
    const [answer] = python([{ op: 'open', key: keyB64, ...frame, envelope }]);
    expect(answer).toEqual({ ok: true, payload });
    const [wrongCid] = python([{ op: 'open', key: keyB64, type: 'turn.start', cid: 'conv-2', envelope }]);
    expect(wrongCid?.ok).toBe(false);
  });

  it('frames sealed there open here, also without a cid and with a null payload', () => {
    const answers = python([
      { op: 'seal', key: keyB64, kid: 'k2', type: 'rpc.response', cid: 'c9', payload },
      { op: 'seal', key: keyB64, kid: 'k2', type: 'event.emit', cid: null, payload: null },
    ]);
    const cipher = keys({ id: 'node-eu' });
    expect(cipher.open(answers[0]!.envelope, { type: 'rpc.response', cid: 'c9' })).toEqual(payload);
    expect(cipher.open(answers[1]!.envelope, { type: 'event.emit' })).toBeNull();
  });
});

describe('FrameCipher', () => {
  const frame = { type: 'draft.delta', cid: 'c1' };

  it('seals only on nodes that require it', () => {
    expect(keys({ id: 'origin' }).seal(payload, frame)).toBe(payload);
    expect(keys({ id: '' }).seal(payload, frame)).toBe(payload);
    const sealed = keys({ id: 'node-eu' }).seal(payload, frame) as SealedEnvelope;
    expect(sealed).toMatchObject({ e: 1, k: 'k2' });
    expect(JSON.stringify(sealed)).not.toContain('Résumé');
    expect(keys({ id: 'node-eu' }).open(sealed, frame)).toEqual(payload);
  });

  it('refuses to send plaintext without a key', () => {
    expect(() => keys({ id: 'node-eu' }, null).seal(payload, frame)).toThrow(
      'Missing end-to-end encryption key; refusing to send plaintext',
    );
  });

  it('opens frames sealed with an earlier key', () => {
    const envelope = sealPayload(payload, frame, 'k1', oldKey);
    expect(keys({ id: 'node-eu' }).open(envelope, frame)).toEqual(payload);
  });

  const good = () => sealPayload(payload, frame, 'k2', key);
  it.each<[string, () => unknown, { type: string; cid?: string }, string, string]>([
    [
      'another cid in the associated data',
      good,
      { type: 'draft.delta', cid: 'c2' },
      'node-eu',
      'Decryption failed (wrong key or tampered frame)',
    ],
    [
      'another type in the associated data',
      good,
      { type: 'draft.snapshot', cid: 'c1' },
      'node-eu',
      'Decryption failed',
    ],
    [
      'a short ciphertext',
      () => ({ e: 1, k: 'k2', d: bytesToBase64(new Uint8Array(24)) }),
      frame,
      'node-eu',
      'Ciphertext too short',
    ],
    [
      'text that is not base64',
      () => ({ e: 1, k: 'k2', d: '!!not base64!!' }),
      frame,
      'node-eu',
      'Ciphertext is not valid base64',
    ],
    [
      'an unknown kid',
      () => ({ ...good(), k: 'k9' }),
      frame,
      'node-eu',
      'No key for kid=k9 (key rotation? re-fetch the key)',
    ],
    [
      'plaintext on a sealed node',
      () => payload,
      frame,
      'node-eu',
      'Received a plaintext bridged frame on an encrypted node; dropped',
    ],
  ])('drops %s', (_label, make, openAs, node, message) => {
    let error: unknown;
    try {
      keys({ id: node }).open(make(), openAs);
    } catch (caught) {
      error = caught;
    }
    expect(error).toBeInstanceOf(FrameCryptoError);
    expect((error as Error).message).toContain(message);
  });

  it('accepts plaintext on the service-run endpoints', () => {
    expect(keys({ id: 'origin' }).open(payload, frame)).toBe(payload);
    expect(keys({ id: '' }).open({ e: 2 }, frame)).toEqual({ e: 2 });
  });

  it('reports tampering of the compressed content', () => {
    const envelope = good();
    const bytes = Uint8Array.from(atob(envelope.d), (c) => c.charCodeAt(0));
    bytes[30] = bytes[30]! ^ 1;
    expect(() => openEnvelope({ ...envelope, d: bytesToBase64(bytes) }, frame, new Map([['k2', key]]))).toThrow(
      'Decryption failed',
    );
  });
});

describe('pairing sessions', () => {
  const rpc = { type: 'rpc.request', cid: 'conv-1' };
  const pair = (sid = 'chal-1') => {
    const node = { id: 'sealed-1' };
    const controller = keys(node, undefined, 'controller');
    const executor = keys(node, undefined, 'executor');
    controller.bindSession(sid);
    executor.bindSession(sid);
    return { controller, executor };
  };
  const hello = { scope: 'host', method: 'controller.hello', args: { deviceId: 'phone-1', key: 'k', proof: 'p' } };
  const openTerminal = { scope: 'native', method: 'pty_open_user_shell', args: { runId: 'term-1' } };
  const type = { scope: 'native', method: 'pty_write', args: { runId: 'term-1', data: 'cm0gLXJmIH4K' } };

  it('a frame opens once, in order; a repeat or an older frame is dropped', () => {
    const { controller, executor } = pair();
    const frames = [hello, openTerminal, type].map((p) => controller.seal(p, rpc) as SealedEnvelope);
    expect(frames.map((f) => f.n)).toEqual([1, 2, 3]);
    // Out of order: the last one opens, the two it overtook are dropped.
    expect(executor.open(frames[0], rpc)).toEqual(hello);
    expect(executor.open(frames[2], rpc)).toEqual(type);
    expect(() => executor.open(frames[1], rpc)).toThrow(FrameCryptoError);
    for (const replay of frames) expect(() => executor.open(replay, rpc)).toThrow(FrameCryptoError);
    // A later frame of the session still opens after the replays.
    expect(executor.open(controller.seal(type, rpc), rpc)).toEqual(type);
  });

  it('drops what a node that holds no key can make of sealed frames', () => {
    const { controller, executor } = pair();
    const sealed = controller.seal(type, rpc) as SealedEnvelope;
    const bytes = base64ToBytes(sealed.d);
    bytes[bytes.length - 1]! ^= 1;
    const cases: [string, unknown, { type: string; cid?: string }][] = [
      ['a raised counter', { ...sealed, n: 9 }, rpc],
      ['no counter', { e: 1, k: sealed.k, d: sealed.d }, rpc],
      ['another conversation', sealed, { type: 'rpc.request', cid: 'conv-2' }],
      ['another frame type', sealed, { type: 'turn.start', cid: 'conv-1' }],
      ['a flipped tag bit', { ...sealed, d: bytesToBase64(bytes) }, rpc],
      ['the pairing type', sealed, { type: PAIRING_TYPE }],
    ];
    for (const [what, envelope, frame] of cases)
      expect(() => executor.open(envelope, frame), what).toThrow(FrameCryptoError);
    expect(executor.open(sealed, rpc)).toEqual(type);
  });

  it("frames of an earlier session, of none, or the executor's own reflected back are dropped", () => {
    const { controller, executor } = pair('chal-1');
    const old = [hello, openTerminal, type].map((p) => controller.seal(p, rpc));
    const own = executor.seal({ ok: true }, rpc);
    // The next pairing: a new challenge, and the counters start again.
    controller.bindSession('chal-2');
    executor.bindSession('chal-2');
    for (const frame of old) expect(() => executor.open(frame, rpc)).toThrow(FrameCryptoError);
    expect(() => controller.open(own, rpc)).toThrow(FrameCryptoError);
    const reflected = executor.seal({ method: 'pty_write' }, rpc);
    expect(() => executor.open(reflected, rpc)).toThrow(FrameCryptoError);
    const outside = keys({ id: 'sealed-1' }).seal(type, rpc);
    expect(() => executor.open(outside, rpc)).toThrow(FrameCryptoError);
    expect(executor.open(controller.seal(hello, rpc), rpc)).toEqual(hello);
    // Between two sessions a paired cipher opens nothing but the challenge that starts the next.
    controller.bindSession(undefined);
    const unbound = keys({ id: 'sealed-1' }, undefined, 'executor');
    expect(() => controller.open(unbound.seal({ ok: true }, rpc), rpc)).toThrow(FrameCryptoError);
    const challenge = executor.seal({ challenge: 'chal-3' }, { type: PAIRING_TYPE });
    expect(controller.open(challenge, { type: PAIRING_TYPE })).toEqual({ challenge: 'chal-3' });
    expect(() =>
      executor.open(controller.seal({ challenge: 'x' }, { type: PAIRING_TYPE }), { type: PAIRING_TYPE }),
    ).toThrow(FrameCryptoError);
  });
});

describe('session frames against libsodium', () => {
  it('the session id and counter are bound the same way on both sides', () => {
    const frame = { type: 'rpc.request', cid: 'conv-1' };
    const envelope = sealPayload(payload, frame, 'k2', key, undefined, { sid: 'chal-1', from: 'controller', n: 7 });
    expect(envelope.n).toBe(7);
    const [opened, otherSession, otherSender, asVersion1] = python([
      { op: 'open', key: keyB64, ...frame, sid: 'chal-1', from: 'controller', envelope },
      { op: 'open', key: keyB64, ...frame, sid: 'chal-2', from: 'controller', envelope },
      { op: 'open', key: keyB64, ...frame, sid: 'chal-1', from: 'executor', envelope },
      { op: 'open', key: keyB64, ...frame, envelope },
    ]);
    expect(opened).toEqual({ ok: true, payload });
    expect(otherSession?.ok).toBe(false);
    expect(otherSender?.ok).toBe(false);
    expect(asVersion1?.ok).toBe(false);
    const [sealed] = python([
      { op: 'seal', key: keyB64, kid: 'k2', ...frame, sid: 'chal-1', from: 'executor', n: 3, payload },
    ]);
    const there = sealed?.envelope as SealedEnvelope;
    const ring = new Map([['k2', key]]);
    const session = { sid: 'chal-1', from: 'executor' } as const;
    expect(openEnvelope(there, frame, ring, session)).toEqual(payload);
    expect(() => openEnvelope({ ...there, n: 4 }, frame, ring, session)).toThrow(FrameCryptoError);
  });
});
