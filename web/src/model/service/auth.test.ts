import {
  createAuthService,
  CREDENTIALS_KEY,
  REFRESH_TOKEN_KEY,
  type AuthService,
  type BootstrapResult,
} from './authService';
import { createAuthStore, RETRY_FIRST_MS, type AccountHooks } from './authStore';
import { ApiClient, ApiError } from './client';
import { md5Hex } from './md5';
import { RuntimeTokens } from './runtimeTokens';
import { createSecretStore, memorySecretBackend } from './secretStore';
import { startServiceFixture, type FakeService } from './testing/fakeService';

let fake: FakeService;
let makeClient: () => ApiClient;
let secrets: ReturnType<typeof memorySecretBackend>;

/** One start of the program on this machine: fresh in-memory state over the same stores. */
function startClient() {
  const api = makeClient();
  const store = createSecretStore(secrets);
  const service = createAuthService({ api: () => api, secrets: () => store });
  const tokens = new RuntimeTokens({
    platform: async () => 'linux',
    deviceId: () => 'device-1',
    secrets: () => store,
    delay: async () => undefined,
  });
  const auth = createAuthStore({
    api: () => api,
    service,
    tokens,
    hooks: {},
    appVersion: async () => '1.5.1',
    platform: () => 'linux',
  });
  return { api, service, auth, tokens };
}

/** An account store on the fake service with plain tokens and the given account hooks. */
function storeWithHooks(hooks: Partial<AccountHooks>) {
  const api = makeClient();
  const store = createSecretStore(secrets);
  return createAuthStore({
    api: () => api,
    service: createAuthService({ api: () => api, secrets: () => store }),
    tokens: new RuntimeTokens(),
    hooks,
    appVersion: async () => 'web',
    platform: () => 'web',
  });
}

function stored(key: string): Record<string, string> | undefined {
  const text = secrets.entries.get(key);
  return text ? (JSON.parse(text) as Record<string, string>) : undefined;
}

beforeEach(async () => {
  const fixture = await startServiceFixture([{ email: 'user@example.com', password: 'secret', uid: 42 }]);
  fake = fixture.fake;
  makeClient = fixture.client;
  secrets = memorySecretBackend();
});
afterEach(() => fake.close());

describe('bootstrap order across restarts', () => {
  it('cookie, then refresh token, then stored credentials', async () => {
    // First start: a remembered sign-in keeps a refresh token, never the digest, and no password anywhere.
    const first = startClient();
    await first.auth.getState().login(' user@example.com ', 'secret', true);
    expect(first.auth.getState()).toMatchObject({ status: 'authenticated', user: { uid: 42 } });
    expect(stored(REFRESH_TOKEN_KEY)).toMatchObject({ email: 'user@example.com' });
    expect(secrets.entries.has(CREDENTIALS_KEY)).toBe(false);
    const everywhere = JSON.stringify({ ...localStorage }) + JSON.stringify([...secrets.entries]);
    expect(everywhere).not.toContain('secret"');
    first.auth.getState().dispose();

    // Restart with the session cookie still valid.
    const second = startClient();
    await expect(second.service.bootstrap()).resolves.toMatchObject({
      status: 'authenticated',
      via: 'cookie',
      user: { uid: 42 },
    });

    // The service forgot the session: the refresh token signs in and is rotated.
    fake.dropSessions();
    const before = stored(REFRESH_TOKEN_KEY)!.token;
    const third = startClient();
    await third.auth.getState().bootstrap();
    expect(third.auth.getState()).toMatchObject({ status: 'authenticated', user: { uid: 42 } });
    expect(fake.requestsTo('/user/app-refresh-login').at(-1)!.body).toEqual({ refresh_token: before });
    expect(stored(REFRESH_TOKEN_KEY)).toMatchObject({ email: 'user@example.com' });
    expect(stored(REFRESH_TOKEN_KEY)!.token).not.toBe(before);
    third.auth.getState().dispose();

    // Refresh token rejected (-7): deleted; stored credentials take over.
    fake.dropSessions();
    fake.refreshTokens.clear();
    secrets.entries.set(CREDENTIALS_KEY, JSON.stringify({ email: 'user@example.com', passwordMd5: md5Hex('secret') }));
    const fourth = startClient();
    const result = await fourth.service.bootstrap();
    expect(result).toMatchObject({ status: 'authenticated', via: 'password' });
    expect(secrets.entries.has(REFRESH_TOKEN_KEY)).toBe(false);
    expect(secrets.entries.has(CREDENTIALS_KEY)).toBe(true);
  });

  it('without a refresh token from the service, the digest goes to the secret store only', async () => {
    fake.failNext('POST', '/user/app-refresh-token', { code: -1, msg: '' });
    const client = startClient();
    await client.service.login('user@example.com', 'secret', true);
    expect(stored(CREDENTIALS_KEY)).toEqual({ email: 'user@example.com', passwordMd5: md5Hex('secret') });
    expect(JSON.stringify({ ...localStorage })).not.toContain(md5Hex('secret'));

    fake.dropSessions();
    await expect(startClient().service.bootstrap()).resolves.toMatchObject({
      status: 'authenticated',
      via: 'password',
    });
  });

  it('a secret store that refuses writes keeps the sign-in for this run and stores nothing elsewhere', async () => {
    secrets.set = async () => {
      throw new Error('The name org.freedesktop.secrets was not provided by any .service files');
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const client = startClient();
    await client.auth.getState().login('user@example.com', 'secret', true);
    expect(client.auth.getState().status).toBe('authenticated');
    expect(secrets.entries.size).toBe(0);
    expect(JSON.stringify({ ...localStorage })).not.toContain(md5Hex('secret'));
    expect(String(warn.mock.calls[0]?.[0])).not.toContain(md5Hex('secret'));
  });

  it('signing in without remember deletes both records', async () => {
    secrets.entries.set(REFRESH_TOKEN_KEY, JSON.stringify({ email: 'x', token: 'old' }));
    secrets.entries.set(CREDENTIALS_KEY, JSON.stringify({ email: 'x', passwordMd5: 'd' }));
    await startClient().service.login('user@example.com', 'secret', false);
    expect([...secrets.entries.keys()]).toEqual([]);
  });

  it.each<[string, () => void, string, boolean]>([
    ['refresh token rejected with -7', () => fake.refreshTokens.clear(), REFRESH_TOKEN_KEY, false],
    [
      'refresh token rejected with -2',
      () => fake.failNext('POST', '/user/app-refresh-login', { code: -2, msg: '参数校验错误' }),
      REFRESH_TOKEN_KEY,
      false,
    ],
    [
      'refresh token hit a server error',
      () => fake.failNext('POST', '/user/app-refresh-login', { code: -1, msg: '' }),
      REFRESH_TOKEN_KEY,
      true,
    ],
    [
      'refresh token hit a dropped connection',
      () => fake.failNext('POST', '/user/app-refresh-login', { drop: true }),
      REFRESH_TOKEN_KEY,
      true,
    ],
    [
      'refresh token hit a 502 page',
      () => fake.failNext('POST', '/user/app-refresh-login', { text: 'bad gateway', status: 502 }),
      REFRESH_TOKEN_KEY,
      true,
    ],
    [
      'password changed (-6)',
      () => (fake.users.get('user@example.com')!.passwordMd5 = md5Hex('new')),
      CREDENTIALS_KEY,
      false,
    ],
    ['account deleted (-7)', () => fake.users.delete('user@example.com'), CREDENTIALS_KEY, false],
    [
      'sign-in hit a dropped connection',
      () => fake.failNext('POST', '/user/login', { drop: true }),
      CREDENTIALS_KEY,
      true,
    ],
    [
      'sign-in rate-limited (-10)',
      () => fake.failNext('POST', '/user/login', { code: -10, msg: '' }),
      CREDENTIALS_KEY,
      true,
    ],
  ])('%s: the secret is kept only when the failure is not a rejection', async (_name, arrange, key, kept) => {
    const first = startClient();
    if (key === REFRESH_TOKEN_KEY) {
      await first.service.login('user@example.com', 'secret', true);
    } else {
      fake.failNext('POST', '/user/app-refresh-token', { code: -1, msg: '' });
      await first.service.login('user@example.com', 'secret', true);
    }
    expect(secrets.entries.has(key)).toBe(true);
    fake.dropSessions();
    arrange();
    const result = await startClient().service.bootstrap();
    expect(result.status).toBe('anonymous');
    expect(secrets.entries.has(key)).toBe(kept);
  });

  it('an anonymous start keeps the service answer as the user', async () => {
    const result = await startClient().service.bootstrap();
    expect(result.status).toBe('anonymous');
    expect(result.user).toMatchObject({ uid: null });
    expect(fake.requestsTo('/user/app-refresh-login')).toHaveLength(0);
  });
});

describe('token sign-in and account state', () => {
  it('a one-time token signs in, stores a refresh token and describes the session', async () => {
    secrets.entries.set(CREDENTIALS_KEY, JSON.stringify({ email: 'old', passwordMd5: 'old' }));
    const client = startClient();
    const steps: string[] = [];
    await client.auth.getState().loginWithToken(fake.issueLoginToken('user@example.com'), (step) => steps.push(step));
    expect(steps).toEqual(['profile']);
    expect(client.auth.getState().status).toBe('authenticated');
    expect(stored(REFRESH_TOKEN_KEY)).toMatchObject({ email: 'user@example.com' });
    expect(secrets.entries.has(CREDENTIALS_KEY)).toBe(false);
    await vi.waitFor(() => expect(fake.users.get('user@example.com')!.sessions).toHaveLength(1));
    expect(fake.users.get('user@example.com')!.sessions[0]).toEqual({
      client: 'Quorvik',
      device_name: '',
      platform: 'linux',
      app_version: '1.5.1',
    });
  });

  it('after registration the account is signed in and remembered', async () => {
    const client = startClient();
    await client.api.register({ email: 'new@example.com', code: '123456', password: md5Hex('pw') });
    await client.auth.getState().afterRegister('new@example.com', md5Hex('pw'));
    expect(client.auth.getState()).toMatchObject({ status: 'authenticated', user: { email: 'new@example.com' } });
    expect(stored(REFRESH_TOKEN_KEY)).toMatchObject({ email: 'new@example.com' });
    const taken = await client.api
      .register({ email: 'new@example.com', code: '123456', password: 'x' })
      .catch((e: unknown) => e);
    expect(taken).toMatchObject({ code: -12, message: 'This email is already registered' });
  });

  it('a used token fails with the service message', async () => {
    const client = startClient();
    const token = fake.issueLoginToken('user@example.com');
    await client.auth.getState().loginWithToken(token);
    const error = await startClient()
      .auth.getState()
      .loginWithToken(token)
      .catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect((error as ApiError).code).toBe(-2);
  });

  it('logout revokes runtime tokens, deletes both secrets and ends anonymous', async () => {
    const client = startClient();
    await client.auth.getState().login('user@example.com', 'secret', true);
    const token = await client.tokens.resolve(client.api, 'default');
    expect(fake.runtimeTokens.has(token)).toBe(true);
    await client.auth.getState().logout();
    expect(client.auth.getState()).toMatchObject({ status: 'anonymous', user: null });
    expect([...secrets.entries.keys()]).toEqual([]);
    await vi.waitFor(() => expect(fake.runtimeTokens.has(token)).toBe(false));
    expect(fake.requestsTo('/user/logout')).toHaveLength(1);
  });

  it('a runtime-token issue rejected with -4 signs in again once and repeats the issue', async () => {
    const client = startClient();
    await client.auth.getState().login('user@example.com', 'secret', true);
    fake.dropSessions();
    const token = await client.tokens.resolve(client.api, 'default');
    expect(fake.runtimeTokens.get(token)).toMatchObject({ uid: 42, group: 'default', deviceId: 'device-1' });
    expect(fake.requestsTo('/user/app-refresh-login')).toHaveLength(1);
    expect(fake.requestsTo('/user/device/token')).toHaveLength(2);
  });

  it('a failed re-authentication forgets tokens and goes anonymous', async () => {
    const client = startClient();
    await client.auth.getState().login('user@example.com', 'secret', false);
    fake.dropSessions();
    const error = await client.tokens.resolve(client.api, 'default').catch((e: unknown) => e);
    expect(error).toMatchObject({
      name: 'DeviceTokenError',
      code: -4,
      message: 'Could not get a device token for model group "default": You are not signed in',
    });
    expect(client.auth.getState().status).toBe('anonymous');
  });

  it('refreshAccount keeps the model lists on a partial answer; refresh respects its max age', async () => {
    const client = startClient();
    await client.auth.getState().login('user@example.com', 'secret', true);
    const models = client.auth.getState().user!.models;
    expect(models?.length).toBeGreaterThan(0);
    fake.users.get('user@example.com')!.credits = 77;
    await client.auth.getState().refreshAccount();
    expect(client.auth.getState().user).toMatchObject({ credits: 77 });
    expect(client.auth.getState().user!.models).toBe(models);

    const calls = fake.requestsTo('/quorvik/info').length;
    await client.auth.getState().refresh(60_000);
    expect(fake.requestsTo('/quorvik/info')).toHaveLength(calls);
    await client.auth.getState().refresh(0);
    expect(fake.requestsTo('/quorvik/info')).toHaveLength(calls + 1);
    // Unchanged parts stay identical, so views do not redraw.
    expect(client.auth.getState().user!.models).toBe(models);
  });

  it('a profile read still on its way when the user signs out does not sign them back in', async () => {
    const client = startClient();
    await client.auth.getState().login('user@example.com', 'secret', true);
    const read = client.api.userInfo.bind(client.api);
    let answer: () => void = () => undefined;
    // The service answers while the user is signed in; the answer arrives after the sign-out.
    client.api.userInfo = ((...args: Parameters<ApiClient['userInfo']>) => {
      const answered = read(...args);
      return new Promise((resolve) => {
        answer = () => resolve(answered);
      });
    }) as ApiClient['userInfo'];
    const refreshed = client.auth.getState().refresh(0);
    await client.auth.getState().logout();
    answer();
    await refreshed;
    expect(client.auth.getState()).toMatchObject({ status: 'anonymous', user: null });
    expect([...secrets.entries.keys()]).toEqual([]);
  });

  it('a warm-up that finishes after the sign-out leaves the signed-out record as it is', async () => {
    const warmups: (() => void)[] = [];
    const auth = storeWithHooks({
      startWarmup: (_uid, onGroups) => warmups.push(onGroups),
      // The selection gives any record the group's default model.
      applySelection: (user) => ({ ...user, settings: { ...(user.settings ?? {}), model: 'claude-fake' } }),
    });
    await auth.getState().login('user@example.com', 'secret', false);
    await auth.getState().logout();
    auth.setState({ user: { uid: null, settings: {} } as never });
    expect(warmups).toHaveLength(1);
    warmups[0]!();
    expect(auth.getState().status).toBe('anonymous');
    expect(auth.getState().user!.settings).toEqual({});
    // The warm-up of the sign-in on screen still applies.
    await auth.getState().login('user@example.com', 'secret', false);
    auth.setState({ user: { ...auth.getState().user!, settings: {} } });
    warmups[1]!();
    expect(auth.getState().user!.settings).toMatchObject({ model: 'claude-fake' });
  });

  it('re-applying the client view gives the signed-out guest record no model; a signed-in one gets it', async () => {
    const auth = storeWithHooks({
      applySelection: (user) => ({ ...user, settings: { ...(user.settings ?? {}), model: 'claude-fake' } }),
    });
    // The service's view for a signed-out page: a record with no uid.
    auth.setState({ status: 'anonymous', user: { uid: '', settings: { groupCode: 'default' } } as never });
    auth.getState().reapplyClientView();
    expect(auth.getState().user!.settings).toEqual({ groupCode: 'default' });
    await auth.getState().login('user@example.com', 'secret', false);
    auth.setState({ user: { ...auth.getState().user!, settings: {} } });
    auth.getState().reapplyClientView();
    expect(auth.getState().user!.settings).toMatchObject({ model: 'claude-fake' });
  });

  it('updateSettings sends only the non-selection keys to the service', async () => {
    const written: Record<string, unknown>[] = [];
    const auth = storeWithHooks({ writeSelection: (_uid, patch) => written.push(patch) });
    await auth.getState().login('user@example.com', 'secret', false);
    auth.getState().updateSettings({ model: 'claude-fake', theme: 'dark' });
    expect(auth.getState().user!.settings).toMatchObject({ model: 'claude-fake', theme: 'dark' });
    expect(written).toEqual([{ model: 'claude-fake' }]);
    await vi.waitFor(() => expect(fake.requestsTo('/user/settings/update')).toHaveLength(1));
    expect(fake.requestsTo('/user/settings/update')[0]!.body).toEqual({ theme: 'dark' });
  });

  it('switchGroup picks the preferred model when the group lists it, else the history', async () => {
    const client = startClient();
    await client.auth.getState().login('user@example.com', 'secret', false);
    client.auth.getState().switchGroup('claude-code-max', 'claude-haiku-5-5');
    expect(client.auth.getState().user!.settings).toMatchObject({
      groupCode: 'claude-code-max',
      model: 'claude-haiku-5-5',
      groupModelHistory: { default: 'gpt-fake', 'claude-code-max': 'claude-haiku-5-5' },
    });
    expect(client.auth.getState().user!.settings!.recentModels).toEqual(['claude-haiku-5-5']);
    client.auth.getState().switchGroup('default', 'not-listed');
    expect(client.auth.getState().user!.settings).toMatchObject({ groupCode: 'default', model: 'gpt-fake' });
  });
});

describe('background sign-in retry', () => {
  afterEach(() => vi.useRealTimers());

  it('retries after 30 s, doubling up to 5 minutes, and stops once signed in', async () => {
    vi.useFakeTimers();
    const outcomes: BootstrapResult[] = [];
    const attempts: number[] = [];
    const service = {
      hasStoredCredentials: async () => true,
      bootstrap: async () => {
        attempts.push(Date.now());
        return outcomes.shift() ?? { status: 'anonymous' as const, user: null };
      },
    } as unknown as AuthService;
    const api = { loginSessionDescribe: async () => undefined } as unknown as ApiClient;
    const auth = createAuthStore({
      api: () => api,
      service,
      tokens: new RuntimeTokens(),
      hooks: {},
      appVersion: async () => '',
      platform: () => 'linux',
    });
    const start = Date.now();
    await auth.getState().bootstrap();
    expect(auth.getState().status).toBe('anonymous');
    const gaps: number[] = [];
    for (const ms of [RETRY_FIRST_MS, 60_000, 120_000, 240_000, 300_000, 300_000]) {
      await vi.advanceTimersByTimeAsync(ms);
      gaps.push(attempts.at(-1)! - start);
    }
    expect(gaps).toEqual([30_000, 90_000, 210_000, 450_000, 750_000, 1_050_000]);
    outcomes.push({ status: 'authenticated', user: { uid: 7 }, via: 'refresh_token' });
    await vi.advanceTimersByTimeAsync(300_000);
    expect(auth.getState()).toMatchObject({ status: 'authenticated', user: { uid: 7 } });
    const count = attempts.length;
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(attempts).toHaveLength(count);
  });

  it('a cached user shows at once and a failed bootstrap clears the cached server data', async () => {
    const clearServerData = vi.fn();
    let finish!: (r: BootstrapResult) => void;
    const service = {
      hasStoredCredentials: async () => false,
      bootstrap: () => new Promise<BootstrapResult>((resolve) => (finish = resolve)),
    } as unknown as AuthService;
    const auth = createAuthStore({
      api: () => new ApiClient(),
      service,
      tokens: new RuntimeTokens(),
      hooks: { cachedUser: () => ({ uid: 9 }), clearServerData },
    });
    const running = auth.getState().bootstrap();
    expect(auth.getState()).toMatchObject({ status: 'authenticated', user: { uid: 9 } });
    finish({ status: 'anonymous', user: null });
    await running;
    expect(auth.getState().status).toBe('anonymous');
    expect(clearServerData).toHaveBeenCalledTimes(1);
  });
});
