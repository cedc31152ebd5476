import { ApiError, type ApiClient } from './client';
import { md5Hex } from './md5';
import {
  formatQrCode,
  normalizeQrCode,
  parseScannedQrCode,
  qrLoginUrl,
  runQrLogin,
  type QrLoginEvent,
} from './qrLogin';
import { startServiceFixture, type FakeService } from './testing/fakeService';

const requester = { platform: 'linux', device_name: 'Desktop computer', app_version: '1.5.1' };

describe('codes', () => {
  it.each([
    ['abcd-efgh', 'ABCDEFGH'],
    ['abcd efgh', 'ABCDEFGH'],
    ['ab_cd-ef gh', 'ABCDEFGH'],
    ['k0l1-m2n3', 'KOLIM2N3'],
  ])('normalizeQrCode(%j) = %j', (input, expected) => {
    expect(normalizeQrCode(input)).toBe(expected);
  });

  it.each<[string, string | undefined]>([
    ['https://site.example/qr?c=abcd-efgh', 'ABCDEFGH'],
    ['https://site.example/qr/?c=ABCDEFGH', 'ABCDEFGH'],
    ['https://site.example/qr?c=ABC', undefined],
    ['https://site.example/share/xyz', undefined],
    ['wxyz 2345', 'WXYZ2345'],
    ['k0l1-m2n3', 'KOLIM2N3'],
    ['ABCDEFG', undefined],
    ['ABCDEFG!', undefined],
    ['hello world, this is a note', undefined],
  ])('parseScannedQrCode(%j) = %j', (input, expected) => {
    expect(parseScannedQrCode(input)).toBe(expected);
  });

  it('formats and links', () => {
    expect(formatQrCode('ABCDEFGH')).toBe('ABCD-EFGH');
    expect(formatQrCode('ABC')).toBe('ABC');
    expect(qrLoginUrl('https://site.example//', 'AB CD')).toBe('https://site.example/qr?c=AB%20CD');
  });
});

describe('runQrLogin against the fake service', () => {
  let fake: FakeService;
  let client: () => ApiClient;
  beforeEach(async () => {
    ({ fake, client } = await startServiceFixture());
  });
  afterEach(async () => {
    vi.useRealTimers();
    await fake.close();
  });

  async function approver(): Promise<ApiClient> {
    // Another device: its own cookies.
    const { cookieJarFetch } = await import('./testing/cookieFetch');
    const { ApiClient: Client, webAdapter } = await import('./client');
    const api = new Client({ adapter: webAdapter(fake.apiBase, cookieJarFetch().fetch), lang: () => 'en-US' });
    await api.login('user@example.com', md5Hex('secret'));
    return api;
  }

  function run(options: Partial<Parameters<typeof runQrLogin>[0]> = {}) {
    const events: QrLoginEvent[] = [];
    const tokens: string[] = [];
    const result = runQrLogin({
      api: client(),
      loginWithToken: async (token) => {
        tokens.push(token);
        await client().appTokenLogin(token);
      },
      site: fake.url,
      requester,
      onEvent: (event) => events.push(event),
      pollIntervalMs: 0,
      ...options,
    });
    return { result, events, tokens };
  }

  it('done: scanned, approved on the other device, signed in with the token', async () => {
    const phone = await approver();
    const { result, events, tokens } = run({
      onEvent: (event) => {
        events.push(event);
        const code = fake.qr.keys().next().value!;
        if (event.type === 'status' && event.status === 'pending') void phone.qrAuthScan(code);
        if (event.type === 'status' && event.status === 'scanned') void phone.qrAuthApprove(code);
      },
    });
    await expect(result).resolves.toBe('done');
    const created = events.find((e) => e.type === 'created') as Extract<QrLoginEvent, { type: 'created' }>;
    expect(created.session.displayCode).toMatch(/^[2-9A-Z]{4}-[2-9A-Z]{4}$/);
    expect(created.session.url).toBe(`${fake.url}/qr?c=${created.session.code}`);
    expect(events.map((e) => e.type)).toEqual(['created', 'status', 'status', 'approved', 'done']);
    expect(tokens).toHaveLength(1);
    expect(fake.requestsTo('/user/qr-auth/create')[0]!.body).toEqual(requester);
    expect(fake.requestsTo('/user/app-token-login')[0]!.body).toEqual({ token: tokens[0] });
  });

  it('rejected on the other device', async () => {
    const phone = await approver();
    const { result } = run({
      onEvent: (event) => event.type === 'created' && void phone.qrAuthReject(event.session.code),
    });
    await expect(result).resolves.toBe('rejected');
  });

  it('expired by the service', async () => {
    const { result } = run({ onEvent: (event) => event.type === 'created' && fake.expireQr(event.session.code) });
    await expect(result).resolves.toBe('expired');
  });

  it('expired locally 5 s after the code ran out while the service still says pending', async () => {
    const origin = performance.timeOrigin;
    fake.setClock(() => origin + performance.now()); // the service's clock does not jump
    fake.service.qrTtlSeconds = 60;
    vi.useFakeTimers({ toFake: ['Date'] });
    const events: QrLoginEvent[] = [];
    const { result } = run({
      onEvent: (event) => {
        events.push(event);
        if (event.type === 'status') vi.setSystemTime(Date.now() + 60_000 + 5_001);
      },
    });
    await expect(result).resolves.toBe('expired');
    expect(events.map((e) => e.type)).toEqual(['created', 'status', 'expired']);
  });

  it('aborted while waiting for the next poll', async () => {
    const controller = new AbortController();
    const { result } = run({
      signal: controller.signal,
      pollIntervalMs: 60_000,
      onEvent: (event) => event.type === 'created' && controller.abort(),
    });
    await expect(result).resolves.toBe('aborted');
  });

  it('a failed create is fatal, or aborted when the signal fired', async () => {
    fake.failNext('POST', '/user/qr-auth/create', { code: -10, msg: '' });
    const first = run();
    await expect(first.result).resolves.toBe('fatal');
    expect(first.events[0]).toMatchObject({ type: 'fatal', error: { code: -10 } });
    const controller = new AbortController();
    controller.abort();
    await expect(run({ signal: controller.signal }).result).resolves.toBe('aborted');
  });

  it('a poll rejected with -5 is fatal at once', async () => {
    fake.failNext('POST', '/user/qr-auth/poll', { code: -5, msg: '' });
    const { result, events } = run();
    await expect(result).resolves.toBe('fatal');
    expect(events.filter((e) => e.type === 'poll-error')).toHaveLength(0);
  });
});

describe('poll errors', () => {
  afterEach(() => vi.useRealTimers());

  function stub(failures: number, then: { status: string; token?: string }) {
    let polls = 0;
    const api = {
      qrAuthCreate: async () => ({ code: 'ABCDEFGH', secret: 's', expires_in: 3600 }),
      qrAuthPoll: async () => {
        polls += 1;
        if (polls <= failures) throw new TypeError('Failed to fetch');
        return then;
      },
    } as unknown as ApiClient;
    return api;
  }

  it.each([
    [7, 'done'],
    [8, 'fatal'],
  ])('%i failures in a row end with %s', async (failures, expected) => {
    vi.useFakeTimers();
    const events: QrLoginEvent[] = [];
    const result = runQrLogin({
      api: stub(failures, { status: 'approved', token: 'tok' }),
      loginWithToken: async () => undefined,
      site: 'https://s',
      requester,
      onEvent: (e) => events.push(e),
    });
    await vi.advanceTimersByTimeAsync(2000 * 9);
    await expect(result).resolves.toBe(expected);
    const errors = events.filter((e) => e.type === 'poll-error') as Extract<QrLoginEvent, { type: 'poll-error' }>[];
    expect(errors.map((e) => e.consecutive)).toEqual(Array.from({ length: Math.min(failures, 8) }, (_, i) => i + 1));
  });

  it.each([
    [{ status: 'approved' }, 'approved without token'],
    [{ status: 'weird' }, 'unknown qr auth status: weird'],
  ])('%j is fatal', async (answer, message) => {
    vi.useFakeTimers();
    const events: QrLoginEvent[] = [];
    const result = runQrLogin({
      api: stub(0, answer),
      loginWithToken: async () => undefined,
      site: 's',
      requester,
      onEvent: (e) => events.push(e),
    });
    await vi.advanceTimersByTimeAsync(2000);
    await expect(result).resolves.toBe('fatal');
    expect((events.at(-1) as { error: Error }).error.message).toBe(message);
  });

  it('a failing token sign-in is fatal', async () => {
    vi.useFakeTimers();
    const result = runQrLogin({
      api: stub(0, { status: 'approved', token: 't' }),
      loginWithToken: async () => {
        throw new ApiError(-2, 'bad token', 'x', 200);
      },
      site: 's',
      requester,
    });
    await vi.advanceTimersByTimeAsync(2000);
    await expect(result).resolves.toBe('fatal');
  });
});
