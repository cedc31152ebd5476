import { createHash } from 'node:crypto';
import { ApiClient, ApiError, apiErrorText, buildQuery, webAdapter, type ClientCatalog } from './client';
import { API_ENV_KEY, API_ENV_KEY_DEV_BUILD, currentEnvironment, selectServiceEnvironment } from './environment';
import { md5Hex } from './md5';
import { startServiceFixture, type FakeService } from './testing/fakeService';

let fake: FakeService;
let client: (hooks?: ClientCatalog) => ApiClient;

beforeAll(async () => {
  ({ fake, client } = await startServiceFixture());
});
afterAll(() => fake.close());

describe('ApiError mapping', () => {
  it.each([
    [-4, '尚未登陆', 'You are not signed in'],
    [-4, '', 'You are not signed in'],
    [-4, 'Session ended on another device', 'Session ended on another device'],
    [-6, '密码错误', 'Incorrect password'],
    [-10, '您的请求太多，请稍候重试', 'Too many requests. Please try again later.'],
    [-14, '剩余积分不足', 'Not enough credits'],
    [-8, '', 'Error code -8'],
    [-99, '', 'Error code -99'],
    [-29, '今日已签到', '今日已签到'],
  ])('code %i with message %j reads %j', async (code, msg, text) => {
    expect(apiErrorText(code, msg)).toBe(text);
    fake.addRoute('GET', `/test/error${code}/${encodeURIComponent(msg)}`, (ctx, h) =>
      h.send(ctx.res, 200, { code, msg, sn: 'sn-7', data: null }),
    );
    const error = await client()
      .call(`/test/error${code}/${encodeURIComponent(msg)}`)
      .catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ code, message: text, sn: 'sn-7', httpStatus: 200 });
  });

  it('a non-JSON answer is -1 with the HTTP status', async () => {
    fake.failNext('GET', '/quorvik/config', { text: '<html>Bad gateway</html>', status: 502 });
    const error = await client()
      .quorvikConfig()
      .catch((e: unknown) => e);
    expect(error).toMatchObject({
      code: -1,
      message: 'Failed to parse the response (HTTP 502)',
      sn: undefined,
      httpStatus: 502,
    });
  });

  it('an unknown endpoint keeps its status 404 for the fallbacks', async () => {
    const error = await client()
      .call('/no/such/endpoint')
      .catch((e: unknown) => e);
    expect(error).toMatchObject({ code: -3, httpStatus: 404, message: 'The requested endpoint does not exist' });
  });

  it('a dropped connection rejects with the transport error, not an ApiError', async () => {
    fake.failNext('GET', '/quorvik/config', { drop: true });
    const error = await client()
      .quorvikConfig()
      .catch((e: unknown) => e);
    expect(error).not.toBeInstanceOf(ApiError);
    expect(error).toBeInstanceOf(Error);
  });
});

describe('requests', () => {
  it('sends X-Lang, JSON bodies and defined query parameters only', async () => {
    const api = client();
    await api.creditsStats('week', 'gpt-fake', undefined, undefined, { startTime: 5 }).catch(() => undefined);
    const stats = fake.requestsTo('/user/credits/stats').at(-1)!;
    expect(stats.query).toBe('?period=week&model=gpt-fake&startTime=5');
    expect(stats.headers['x-lang']).toBe('en-US');
    await api.forgotCode('a@b.c').catch(() => undefined);
    const forgot = fake.requestsTo('/user/forgotCode').at(-1)!;
    expect(forgot.method).toBe('POST');
    expect(forgot.headers['content-type']).toBe('application/json');
    expect(forgot.body).toEqual({ email: 'a@b.c' });
    expect(buildQuery({})).toBe('');
    expect(buildQuery({ a: 'x y', b: null, c: 0 })).toBe('?a=x+y&c=0');
  });

  it('withSignal aborts calls with either signal', async () => {
    const outer = new AbortController();
    const api = client().withSignal(outer.signal);
    fake.addRoute('GET', '/test/slow', () => undefined); // never answers
    const pending = api.call('/test/slow');
    outer.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
  });

  it('login sends the MD5 digest, never the password', async () => {
    const api = client();
    await api.login('user@example.com', md5Hex('secret'));
    const body = fake.requestsTo('/user/login').at(-1)!.body;
    expect(body).toEqual({
      email: 'user@example.com',
      password: createHash('md5').update('secret').digest('hex'),
      auto_login: true,
    });
    expect(JSON.stringify(fake.requests)).not.toContain('"secret"');
  });
});

describe('md5Hex', () => {
  it.each(['', 'a', 'secret', 'pass wörd 密码 🔐', 'x'.repeat(55), 'y'.repeat(56), 'z'.repeat(64), 'q'.repeat(1000)])(
    'matches the reference digest of %j',
    (text) => {
      expect(md5Hex(text)).toBe(createHash('md5').update(text, 'utf8').digest('hex'));
    },
  );
});

describe('userInfo and groups', () => {
  it('asks for capabilities when the cache is older than 10 minutes, and fills them from the cache otherwise', async () => {
    const stored: Record<string, Record<string, unknown>> = {};
    const ages: Record<string, number> = { default: 5 * 60_000 };
    const api = client({
      catalog: {
        currentGroup: () => 'default',
        capsAge: (group) => ages[group],
        cachedCaps: (group) => stored[group] ?? { 'gpt-fake': { from: 'cache' } },
        storeCaps: (group, caps) => {
          stored[group] = caps;
        },
        canonicalCap: (cap) => ({ canonical: true, ...(cap as object) }),
      },
    });
    await api.login('user@example.com', md5Hex('secret'));
    const fresh = await api.userInfo();
    expect(fake.requestsTo('/quorvik/info').at(-1)!.query).toBe('?group=default');
    expect(fresh.models!.find((m) => m.model === 'gpt-fake')!.cap).toEqual({ from: 'cache' });

    ages.default = 11 * 60_000;
    const refreshed = await api.userInfo();
    expect(fake.requestsTo('/quorvik/info').at(-1)!.query).toBe('?group=default&caps=1');
    expect(refreshed.models!.find((m) => m.model === 'gpt-fake')!.cap).toMatchObject({
      canonical: true,
      formats: 'openai,responses',
    });
    expect(stored.default!['claude-fake']).toMatchObject({ canonical: true, formats: 'claude,openai' });
  });

  it('falls back to /user/info when /quorvik/info is not deployed', async () => {
    const api = client();
    fake.failNext('GET', '/quorvik/info', { code: -3, msg: '访问的接口不存在', status: 404 });
    const user = await api.userInfo('default', { caps: false });
    expect(fake.requestsTo('/user/info').length).toBeGreaterThan(0);
    expect(user.models?.length).toBeGreaterThan(0);
  });

  it('groups fall back to /user/groups with with_cap; accountInfo falls back to a full userInfo', async () => {
    const api = client();
    fake.failNext('GET', '/quorvik/groups', { code: -3, msg: '', status: 404 });
    const groups = await api.groups();
    expect(fake.requestsTo('/user/groups').at(-1)!.query).toBe('?with_cap=1');
    expect(groups.every((g) => g.caps === undefined)).toBe(true);

    await api.login('user@example.com', md5Hex('secret'));
    const partial = await api.accountInfo();
    expect(partial.partial).toBe(true);
    expect(fake.requestsTo('/quorvik/info').at(-1)!.query).toBe('?models=0');
    expect(partial.user.models).toBeUndefined();
    fake.failNext('GET', '/quorvik/info', { code: -3, msg: '', status: 404 });
    fake.failNext('GET', '/quorvik/info', { code: -3, msg: '', status: 404 });
    const full = await api.accountInfo();
    expect(full.partial).toBe(false);
    expect(full.user.models?.length).toBeGreaterThan(0);
  });

  it('applies the local selection to a signed-in record only, never to the signed-out guest record', async () => {
    const remembered: unknown[] = [];
    const api = client({
      catalog: {
        applySelection: (user) => ({ ...user, settings: { ...(user.settings ?? {}), model: 'claude-fake' } }),
        rememberAccount: (uid) => remembered.push(uid),
      },
    });
    await api.logout();
    // Signed out, the service answers its guest record: no uid, so no selection and no model.
    const guest = await api.userInfo('default', { caps: false });
    expect(guest.uid ?? null).toBeNull();
    expect(guest.settings?.model).toBeUndefined();
    expect((await api.accountInfo()).user.settings?.model).toBeUndefined();
    expect(remembered).toEqual([]);

    await api.login('user@example.com', md5Hex('secret'));
    const user = await api.userInfo('default', { caps: false });
    expect(user.settings?.model).toBe('claude-fake');
    expect((await api.accountInfo()).user.settings?.model).toBe('claude-fake');
    expect(remembered).toEqual([user.uid]);
  });

  it('a connected catalog reaches the clients derived before and after, and only its own client', async () => {
    const api = client();
    const early = api.withSignal(new AbortController().signal);
    api.connect({
      catalog: { canonicalCap: () => 'canonical' },
      groups: {
        mergeGroups: (groups) => [...groups, { code: 'gw:mine', name: 'Mine', models: [] }],
        userInfoFor: (_g, u) => u,
      },
    });
    const late = api.withSignal(new AbortController().signal);
    for (const derived of [api, early, late]) {
      const codes = (await derived.groups()).map((g) => g.code);
      expect(codes).toContain('gw:mine');
    }
    expect((await client().groups()).map((g) => g.code)).not.toContain('gw:mine');
    const user = await late.userInfo('default', { caps: true });
    expect(user.models!.find((m) => m.model === 'gpt-fake')!.cap).toBe('canonical');
  });

  it('groups move capabilities into the cache and sort model lists', async () => {
    const stored: Record<string, unknown> = {};
    const api = client({ catalog: { storeCaps: (group, caps) => (stored[group] = caps) } });
    fake.catalog.groups.push({ code: 'all', name: 'All', models: ['zeta', '*', 'alpha'] });
    try {
      const groups = await api.groups();
      expect(fake.requestsTo('/quorvik/groups').at(-1)!.query).toBe('?caps=1');
      const byCode = Object.fromEntries(groups.map((g) => [g.code, g]));
      expect(byCode.default!.caps).toBeUndefined();
      expect(byCode.default!.models).toEqual(['claude-fake', 'gemini-fake', 'gpt-fake', 'image-fake']);
      expect(byCode.all!.models).toEqual(['zeta', '*', 'alpha']);
      expect(Object.keys(stored.default as object)).toContain('gpt-fake');
    } finally {
      fake.catalog.groups.pop();
    }
  });
});

describe('service environment', () => {
  it.each([
    [null, 'prod'],
    ['staging', 'prod'],
    ['dev', 'dev'],
    ['local', 'local'],
  ])('a stored id %j selects %j outside the packaged app', (stored, expected) => {
    if (stored) localStorage.setItem(API_ENV_KEY, stored);
    expect(selectServiceEnvironment()).toBe(expected);
  });

  it('the packaged application always uses production; its development build reads its own key', () => {
    localStorage.setItem(API_ENV_KEY, 'dev');
    localStorage.setItem(API_ENV_KEY_DEV_BUILD, 'local');
    vi.stubEnv('DEV', false);
    expect(selectServiceEnvironment({ app: true })).toBe('prod');
    vi.stubEnv('DEV', true);
    expect(selectServiceEnvironment({ app: true })).toBe('local');
    vi.unstubAllEnvs();
  });

  it('the web fallback serves the API under /api of the page origin', () => {
    const env = currentEnvironment();
    expect(env.base).toBe(`${location.origin}/api`);
    expect(env.openaiBase).toBe(`${location.origin}/api/v1`);
    expect(env.label).toBe('auth:env.prod');
  });
});

it('webAdapter prefixes paths', () => {
  expect(webAdapter().base()).toBe('/api');
  expect(webAdapter('http://x/api/').base()).toBe('http://x/api');
});
