import { GatewayUnavailableError } from '../errors';
import { ApiError, type ApiClient } from './client';
import { DEVICE_ID_KEY, DeviceTokenError, RuntimeTokens, stableDeviceId, TOKEN_COOLDOWN_MS } from './runtimeTokens';
import { createSecretStore, memorySecretBackend } from './secretStore';
import { startServiceFixture, type FakeService } from './testing/fakeService';

type Issue = (
  deviceId: string,
  group: string,
  platform: string,
) => Promise<{ token?: string; expires_in?: number } | null>;

function stubApi(issue: Issue) {
  const revoked: string[] = [];
  const api = {
    deviceTokenIssue: vi.fn(issue),
    deviceTokenRevoke: vi.fn(async (token: string) => {
      revoked.push(token);
    }),
  };
  return { api: api as unknown as ApiClient, calls: api.deviceTokenIssue, revoked };
}

function tokensAt(clock: { now: number }, extra: ConstructorParameters<typeof RuntimeTokens>[0] = {}) {
  const delays: number[] = [];
  const tokens = new RuntimeTokens({
    now: () => clock.now,
    delay: async (ms) => {
      delays.push(ms);
      clock.now += ms;
    },
    platform: async () => 'linux',
    deviceId: () => 'dev-1',
    secrets: () => createSecretStore(memorySecretBackend()),
    ...extra,
  });
  return { tokens, delays };
}

describe('issue and reuse', () => {
  it('reuses a token while more than an hour remains; 59 minutes left issues a new one', async () => {
    const clock = { now: 1_000_000 };
    let n = 0;
    const { api, calls } = stubApi(async () => ({ token: `t${++n}`, expires_in: 7200 }));
    const { tokens } = tokensAt(clock);
    expect(await tokens.resolve(api, 'default')).toBe('t1');
    clock.now += 60 * 60_000 - 1; // 60 min + 1 ms left
    expect(await tokens.resolve(api, ' default ')).toBe('t1');
    clock.now += 60_001; // 59 min left
    expect(await tokens.resolve(api, 'default')).toBe('t2');
    expect(calls).toHaveBeenCalledTimes(2);
    expect(calls).toHaveBeenLastCalledWith('dev-1', 'default', 'linux');
  });

  it('an empty group is "default"', async () => {
    const { api, calls } = stubApi(async () => ({ token: 'x', expires_in: 86400 }));
    const { tokens } = tokensAt({ now: 0 });
    await tokens.resolve(api, '');
    await tokens.resolve(api, undefined);
    expect(calls).toHaveBeenCalledTimes(1);
    expect(calls.mock.calls[0]![1]).toBe('default');
  });

  it('an answer without token fails', async () => {
    const { api } = stubApi(async () => ({ expires_in: 10 }));
    const { tokens } = tokensAt({ now: 0 });
    await expect(tokens.resolve(api, 'g')).rejects.toThrow(
      'Could not get a device token for model group "g": The server did not return a device token',
    );
  });

  it('a successful issue deletes the older stored key of the group', async () => {
    const backend = memorySecretBackend(new Map([['runtime-api-key:g', 'old']]));
    const store = createSecretStore(backend);
    const { api } = stubApi(async () => ({ token: 'x', expires_in: 86400 }));
    const { tokens } = tokensAt({ now: 0 }, { secrets: () => store });
    await tokens.resolve(api, 'g');
    await vi.waitFor(() => expect(backend.entries.has('runtime-api-key:g')).toBe(false));
  });
});

describe('single flight against the fake service', () => {
  let fake: FakeService;
  let client: () => ApiClient;
  beforeAll(async () => {
    ({ fake, client } = await startServiceFixture());
  });
  afterAll(() => fake.close());

  it('two callers for the same group share one request; another group issues its own', async () => {
    const api = client();
    await api.login('user@example.com', (await import('./md5')).md5Hex('secret'));
    const tokens = new RuntimeTokens({ platform: async () => 'linux', deviceId: () => 'dev-1' });
    const [a, b, c] = await Promise.all([
      tokens.resolve(api, 'default'),
      tokens.resolve(api, 'default'),
      tokens.resolve(api, 'claude-code-max'),
    ]);
    expect(a).toBe(b);
    expect(c).not.toBe(a);
    const issued = fake.requestsTo('/user/device/token').map((r) => r.body);
    expect(issued).toEqual([
      { device_id: 'dev-1', group_code: 'default', platform: 'linux' },
      { device_id: 'dev-1', group_code: 'claude-code-max', platform: 'linux' },
    ]);
    // The issued token opens the model gateway.
    expect(fake.runtimeTokens.get(a)).toMatchObject({ group: 'default', deviceId: 'dev-1' });
  });
});

describe('rate limit cool-down', () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ['HTTP 429', new ApiError(-1, 'Too many', 'sn', 429)],
    ['code -10', new ApiError(-10, 'Too many requests. Please try again later.', 'sn', 200)],
  ])('%s blocks the group for 10 minutes; other groups are unaffected', async (_name, rateError) => {
    vi.useFakeTimers();
    let limited = true;
    const { api, calls } = stubApi(async (_d, group) => {
      if (limited && group === 'g1') throw rateError;
      return { token: `tok-${group}`, expires_in: 86400 };
    });
    const tokens = new RuntimeTokens({
      platform: async () => '',
      deviceId: () => 'd',
      secrets: () => createSecretStore(memorySecretBackend()),
    });
    const first = await tokens.resolve(api, 'g1').catch((e: unknown) => e);
    expect(first).toBeInstanceOf(DeviceTokenError);
    expect((first as Error).message).toBe(`Could not get a device token for model group "g1": ${rateError.message}`);
    limited = false;

    await expect(tokens.resolve(api, 'g1')).rejects.toThrow(
      'The device token endpoint is rate-limited; it recovers automatically in about 10 minutes',
    );
    vi.advanceTimersByTime(9 * 60_000 + 1);
    await expect(tokens.resolve(api, 'g1')).rejects.toThrow(
      'The device token endpoint is rate-limited; it recovers automatically in about 1 minute',
    );
    expect(calls).toHaveBeenCalledTimes(1);
    await expect(tokens.resolve(api, 'g2')).resolves.toBe('tok-g2');

    vi.advanceTimersByTime(TOKEN_COOLDOWN_MS);
    await expect(tokens.resolve(api, 'g1')).resolves.toBe('tok-g1');
  });
});

describe('retries and failure texts', () => {
  it.each<[string, unknown, boolean]>([
    ['HTTP 503', new ApiError(-1, 'Server error', undefined, 503), true],
    ['HTTP 504', new ApiError(-1, 'Server error', undefined, 504), true],
    ['a text error', 'socket hang up', true],
    ['a failed fetch', new TypeError('Failed to fetch'), true],
    ['NetworkError', new TypeError('NetworkError when attempting to fetch resource.'), true],
    ['HTTP 500', new ApiError(-1, 'Server error', undefined, 500), false],
    ['an ApiError -14', new ApiError(-14, 'Not enough credits', undefined, 200), false],
  ])('%s is retried after 1.5 s and 4 s: %s', async (_name, failure, retried) => {
    const clock = { now: 0 };
    const { api, calls } = stubApi(async () => {
      throw failure;
    });
    const { tokens, delays } = tokensAt(clock);
    await expect(tokens.resolve(api, 'g')).rejects.toBeInstanceOf(DeviceTokenError);
    expect(delays).toEqual(retried ? [1500, 4000] : []);
    expect(calls).toHaveBeenCalledTimes(retried ? 3 : 1);
  });

  it('a transient failure that recovers answers the token', async () => {
    let n = 0;
    const { api } = stubApi(async () => {
      if (++n < 3) throw new ApiError(-1, 'x', undefined, 502);
      return { token: 'late', expires_in: 86400 };
    });
    await expect(tokensAt({ now: 0 }).tokens.resolve(api, 'g')).resolves.toBe('late');
  });

  it('a network failure reads as a connection problem with the collapsed reason', async () => {
    const { api } = stubApi(async () => {
      throw new TypeError('Failed   to\n fetch');
    });
    const error = await tokensAt({ now: 0 })
      .tokens.resolve(api, 'g')
      .catch((e: unknown) => e);
    expect((error as Error).message).toBe(
      'Could not get a device token for model group "g": the network request failed (Failed to fetch) after automatic retries. Check your connection and press Continue',
    );
  });

  it('an abort passes through unchanged', async () => {
    const abort = new DOMException('Aborted', 'AbortError');
    const { api } = stubApi(async () => {
      throw abort;
    });
    await expect(tokensAt({ now: 0 }).tokens.resolve(api, 'g')).rejects.toBe(abort);
  });
});

describe('renew, clear and gateway groups', () => {
  it('renew drops the cached token and issues a new one; failures answer nothing', async () => {
    let n = 0;
    let fail = false;
    const { api } = stubApi(async () => {
      if (fail) throw new ApiError(-14, 'no', undefined, 200);
      return { token: `t${++n}`, expires_in: 86400 };
    });
    const { tokens } = tokensAt({ now: 0 });
    expect(await tokens.resolve(api, 'g')).toBe('t1');
    expect(await tokens.renew(api, 'g')).toBe('t2');
    expect(await tokens.resolve(api, 'g')).toBe('t2');
    fail = true;
    expect(await tokens.renew(api, 'g')).toBeUndefined();
    expect(await tokens.renew(api, 'gw:abc')).toBeUndefined();
  });

  it('clear with a client revokes every forgotten token', async () => {
    const { api, revoked } = stubApi(async (_d, group) => ({ token: `t-${group}`, expires_in: 86400 }));
    const { tokens } = tokensAt({ now: 0 });
    await tokens.resolve(api, 'a');
    await tokens.resolve(api, 'b');
    tokens.clear();
    expect(revoked).toEqual([]);
    await tokens.resolve(api, 'a');
    tokens.clear(api);
    expect(revoked).toEqual(['t-a']);
  });

  it.each([
    [
      'unknown',
      undefined,
      'The third-party gateway "abc" is not configured on this device. Pick another group, or add the gateway again in Settings.',
    ],
    [
      'turned off',
      { id: 'abc', name: 'Relay', enabled: false },
      'The third-party group "Relay" is turned off. Turn it on in Settings, or pick another group.',
    ],
    [
      'without key',
      { id: 'abc', name: 'Relay', enabled: true, hasKey: false },
      'The third-party group "Relay" has no key on this device. Set its key in Settings.',
    ],
    ['ollama without key', { id: 'abc', name: 'Local', enabled: true, kind: 'ollama', hasKey: false }, null],
    ['ready', { id: 'abc', name: 'Relay', enabled: true, hasKey: true }, null],
  ])('a gateway group that is %s', async (_name, gateway, message) => {
    const { api, calls } = stubApi(async () => ({ token: 'x' }));
    const { tokens } = tokensAt({ now: 0 }, { gateway: async () => gateway });
    const answer = tokens.resolve(api, 'gw:abc');
    if (message) {
      await expect(answer).rejects.toBeInstanceOf(GatewayUnavailableError);
      await expect(answer).rejects.toThrow(message);
    } else {
      await expect(answer).resolves.toBe('gateway:abc');
    }
    expect(calls).not.toHaveBeenCalled();
  });
});

describe('stableDeviceId', () => {
  it('creates the id once and keeps it', () => {
    const id = stableDeviceId();
    expect(id).toMatch(/^[0-9a-f-]{36}$/);
    expect(localStorage.getItem(DEVICE_ID_KEY)).toBe(id);
    expect(stableDeviceId()).toBe(id);
  });

  it('answers "unknown-device" when storage fails', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(stableDeviceId()).toBe('unknown-device');
  });
});
