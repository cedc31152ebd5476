import { describe, expect, it } from 'vitest';
import { ApiError } from '../../model/service/client';
import { parseRelayTicket, RelayCredentials, RelayNodePicker, type RelayServiceCalls } from './credentials';

const nodes = [
  { id: 'a', url: 'wss://a' },
  { id: 'b', url: 'wss://b' },
];

describe('RelayNodePicker', () => {
  it('keeps a working node, moves on after two failures and starts over when all failed', () => {
    const picker = new RelayNodePicker();
    expect(picker.pick(nodes)?.id).toBe('a');
    picker.markFailure();
    expect(picker.pick(nodes)?.id).toBe('a');
    picker.markFailure();
    expect(picker.pick(nodes)?.id).toBe('b');
    picker.markFailure();
    picker.markFailure();
    expect(picker.pick(nodes)?.id).toBe('a');
    expect(picker.pick([{ id: 'c', url: 'wss://c' }])?.id).toBe('c');
    expect(picker.pick([])).toBeUndefined();
  });

  it('forgets failures on success', () => {
    const picker = new RelayNodePicker();
    picker.pick(nodes);
    picker.markFailure();
    picker.markSuccess();
    picker.markFailure();
    expect(picker.pick(nodes)?.id).toBe('a');
  });
});

describe('relay ticket answers', () => {
  it('keeps only nodes with id and url and bounds the numbers', () => {
    const ticket = parseRelayTicket(
      {
        ticket: 't',
        expires_in: -5,
        heartbeat_interval: 3,
        nodes: [{ id: 'a', url: 'wss://a' }, { id: 'b' }, null, { id: '', url: 'wss://c' }],
      },
      1000,
    );
    expect(ticket).toEqual({ ticket: 't', expiresAt: 1000, nodes: [nodes[0]], heartbeatMs: 10_000, minAppVersion: '' });
    expect(parseRelayTicket({}, 0).heartbeatMs).toBe(60_000);
  });
});

describe('end-to-end keys', () => {
  function credentials(answer: () => Promise<unknown>): RelayCredentials {
    const api: RelayServiceCalls = { relayTicket: async () => ({}), relayE2EKey: answer };
    return new RelayCredentials({
      api: () => api,
      deviceId: () => 'd',
      appVersion: () => '1',
      platform: () => 'linux',
      storage: () => null,
    });
  }
  const b64 = (length: number) => btoa(String.fromCharCode(...new Uint8Array(length)));

  it.each<[string, () => Promise<unknown>, string]>([
    ['no kid', async () => ({ key: b64(32) }), 'Server returned no E2E key'],
    ['a short key', async () => ({ kid: 'k', key: b64(16) }), 'Key must be 32 bytes, got 16'],
    ['a key that is not base64', async () => ({ kid: 'k', key: '***' }), 'Key must be 32 bytes, got 0'],
    [
      'the "not enabled" answer',
      async () => Promise.reject(new ApiError(-1, '中继服务未启用', undefined, 200)),
      'Relay offload is not enabled on the backend',
    ],
  ])('refuses %s', async (_label, answer, message) => {
    await expect(credentials(answer).ensureKey()).rejects.toThrow(message);
  });

  it('keeps earlier keys for opening after a rotation and shares one request', async () => {
    let calls = 0;
    const kids = ['k1', 'k2'];
    const creds = credentials(async () => {
      calls += 1;
      return { kid: kids[calls - 1], key: b64(32) };
    });
    await Promise.all([creds.ensureKey(), creds.ensureKey()]);
    await creds.ensureKey();
    expect(calls).toBe(1);
    expect(creds.currentKey()?.kid).toBe('k1');
    await creds.refreshKey();
    expect(creds.currentKey()?.kid).toBe('k2');
    expect([...creds.allKeys().keys()]).toEqual(['k1', 'k2']);
    creds.reset();
    expect(creds.allKeys().size).toBe(0);
  });
});
