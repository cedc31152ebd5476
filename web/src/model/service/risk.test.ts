import type { ApiClient } from './client';
import { checkinCredits, dailyCheckin } from './checkin';
import { md5Hex } from './md5';
import { buildRiskSnapshot, encodeRiskSnapshot, riskPayload, RISK_WARNING, startBehaviourCounters } from './risk';
import { startServiceFixture, type FakeService } from './testing/fakeService';
import { installInternals } from '../../core/shell/testing/internals';

const KEY = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16];
const PERM = Array.from({ length: 33 }, (_, i) => 32 - i);

function decode(key: number[], perm: number[], encoded: string): unknown[] {
  const bytes = Uint8Array.from(atob(encoded), (c) => c.charCodeAt(0));
  for (let i = 0; i < bytes.length; i++) bytes[i] = bytes[i]! ^ key[i % 16]!;
  const values = JSON.parse(new TextDecoder().decode(bytes)) as unknown[];
  const slots = new Array<unknown>(33);
  perm.forEach((slot, i) => (slots[slot] = values[i]));
  return slots;
}

describe('snapshot and encoding', () => {
  it('without the native host the profile slots take their fallbacks', () => {
    const slots = buildRiskSnapshot(undefined, 1_700_000_000_000);
    expect(slots).toHaveLength(33);
    expect([slots[5], slots[27], slots[28], slots[29], slots[30], slots[31]]).toEqual(['', '', '', 0, 0, '']);
    expect([slots[0], slots[1], slots[7], slots[16], slots[26], slots[32]]).toEqual([
      '',
      '',
      0,
      1,
      'app',
      1_700_000_000_000,
    ]);
  });

  it('the native profile and the interaction counters fill their slots', () => {
    startBehaviourCounters();
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 10, clientY: 10 }));
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 13, clientY: 6 }));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
    const input = document.createElement('input');
    document.body.append(input);
    input.focus();
    const slots = buildRiskSnapshot({
      machine_id: 'm-1',
      platform: 'linux',
      os_version: 'Debian 12',
      is_vm: true,
      install_ts: 123,
      app_version: '1.5.1',
    });
    expect(slots.slice(18, 24)).toEqual([2, 7, 1, 0, 1, 1]);
    expect(slots.slice(26, 32)).toEqual(['app', 'm-1', 'Debian 12', 1, 123, '1.5.1']);
    expect(slots[5]).toBe('linux');
    input.remove();
  });

  it('encodes by permutation and XOR with the key', () => {
    const slots = buildRiskSnapshot(undefined, 42);
    const encoded = encodeRiskSnapshot({ key: KEY, perm: PERM }, slots);
    expect(decode(KEY, PERM, encoded)).toEqual(slots);
  });

  it.each([
    [{ key: KEY.slice(0, 15), perm: PERM }, 'Risk session parameters are incomplete'],
    [{ key: KEY, perm: PERM.slice(1) }, 'Risk session parameters are incomplete'],
  ])('refuses incomplete sessions', (session, message) => {
    expect(() => encodeRiskSnapshot(session, buildRiskSnapshot(undefined))).toThrow(message);
  });

  it('refuses a snapshot of the wrong size', () => {
    expect(() => encodeRiskSnapshot({ key: KEY, perm: PERM }, ['x'])).toThrow(
      'Risk snapshot must have 33 slots, got 1',
    );
  });
});

describe('payload and check-in against the fake service', () => {
  let fake: FakeService;
  let client: () => ApiClient;
  beforeEach(async () => {
    ({ fake, client } = await startServiceFixture());
    fake.service.risk = { enabled: true, key: KEY, perm: PERM, field: 'zz' };
  });
  afterEach(() => fake.close());

  it('the check-in carries the runtime token and a snapshot the service can decode; a second one is -29', async () => {
    const api = client();
    await api.login('user@example.com', md5Hex('secret'));
    const credits = await dailyCheckin(api, { group: () => 'default', resolveToken: async () => 'rk-token' });
    expect(credits).toBe(2000);
    const record = fake.service.checkins[0]!;
    expect(record.token).toBe('rk-token');
    expect(Object.keys(record.body).sort()).toEqual(['_k', 'zz']);
    expect(Array.isArray(record.risk)).toBe(true);
    expect((record.risk as unknown[])[26]).toBe('app');

    const again = await dailyCheckin(api, { group: () => 'default', resolveToken: async () => 'rk-token' }).catch(
      (e: unknown) => e,
    );
    expect(again).toMatchObject({ code: -29 });
  });

  it('a disabled risk session sends an empty payload; a token failure leaves the token out', async () => {
    fake.service.risk = { enabled: false };
    const api = client();
    await api.login('user@example.com', md5Hex('secret'));
    fake.users.get('user@example.com')!.checkinCredits = 0;
    const credits = await dailyCheckin(api, {
      group: () => 'default',
      resolveToken: async () => {
        throw new Error('no token');
      },
    });
    expect(credits).toBe(2000); // a non-positive grant reads as the default
    expect(fake.service.checkins[0]).toMatchObject({ token: null, body: {}, risk: null });
  });

  it('a gateway group sends no token', async () => {
    const api = client();
    await api.login('user@example.com', md5Hex('secret'));
    const resolveToken = vi.fn(async () => 'x');
    await dailyCheckin(api, { group: () => 'gw:relay', resolveToken });
    expect(resolveToken).not.toHaveBeenCalled();
    expect(fake.service.checkins[0]!.token).toBeNull();
  });

  it('a perm of 32 indices gives an empty payload and the console warning', async () => {
    fake.service.risk = { enabled: true, key: KEY, perm: PERM.slice(1), field: 'zz' };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await expect(riskPayload(client())).resolves.toEqual({});
    expect(warn).toHaveBeenCalledWith(RISK_WARNING);
  });

  it('the native profile comes from collect_native_risk in the desktop host', async () => {
    installInternals('test', 'main', async (command) => {
      if (command === 'collect_native_risk')
        return {
          machine_id: 'mid',
          platform: 'linux',
          os_version: '12',
          is_vm: false,
          install_ts: 9,
          app_version: '1.5.1',
        };
      throw new Error(`unexpected ${command}`);
    });
    const payload = await riskPayload(client());
    expect(decode(KEY, PERM, payload.zz!).slice(27, 32)).toEqual(['mid', '12', 0, 9, '1.5.1']);
  });
});

it.each([
  [{ checkin_credits: { quorvik: 500 } }, 500],
  [{ checkin_credits: { quorvik: 0 } }, 2000],
  [{}, 2000],
  [null, 2000],
])('checkinCredits(%j) = %i', (user, expected) => {
  expect(checkinCredits(user)).toBe(expected);
});
