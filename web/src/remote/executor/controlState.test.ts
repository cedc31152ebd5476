import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CONNECTION_LOG_KEY, ConnectionLog, OLD_CONNECTION_LOG_KEY } from './connectionLog';
import { ControlState } from './controlState';
import { defaultExecutorDeviceName, normalizeDeviceName } from './deviceNames';
import { memoryControlSettings, memoryStorage } from './testing/executorFixture';

const phone = { deviceId: 'phone-1', name: 'Phone', platform: 'android', appVersion: '1.4.0', key: 'k' };

async function servedControl() {
  const storage = memoryStorage();
  const log = new ConnectionLog(() => storage);
  const settings = memoryControlSettings();
  const notices: unknown[] = [];
  const control = new ControlState({ settings, log, notify: (n) => void notices.push(n) });
  control.attached();
  expect(await control.hello(phone)).toBe('pending');
  await control.allowPending();
  expect(await control.hello(phone)).toBe('ok');
  return { control, log, storage, notices };
}

describe('control sessions', () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
  afterEach(() => vi.useRealTimers());

  it('a second hello of the same controller opens no second entry and posts one notice', async () => {
    const { control, log, notices } = await servedControl();
    expect(await control.hello(phone)).toBe('ok');
    expect(log.list()).toHaveLength(1);
    expect(notices).toMatchObject([{ kind: 'control.attached', target: { route: '/settings?tab=connections' } }]);
  });

  it.each([
    ['back within 60 s keeps one open entry', 59_000, undefined],
    ['later ends the entry "interrupted" at the drop', 61_000, 'interrupted'],
  ])('a relay drop, the controller %s', async (_label, after, end) => {
    const { control, log } = await servedControl();
    const droppedAt = Date.now();
    control.lost();
    vi.advanceTimersByTime(after);
    control.attached();
    expect(await control.hello(phone)).toBe('ok');
    const entries = log.list();
    if (end) {
      expect(entries).toHaveLength(2);
      expect(entries[1]).toMatchObject({ end, endedAt: droppedAt });
    } else {
      expect(entries).toHaveLength(1);
      expect(entries[0]!.end).toBeUndefined();
    }
  });

  it('Forget revokes the attached controller and its next hello is asked again', async () => {
    const { control, log } = await servedControl();
    const reasons: string[] = [];
    control.installRevoker((reason) => void reasons.push(reason));
    control.forgetController('phone-1');
    expect(reasons).toEqual(['forgotten']);
    expect(log.list()[0]).toMatchObject({ end: 'kicked' });
    control.attached();
    expect(await control.hello(phone)).toBe('pending');
  });

  it('Block cuts the controller off and keeps refusing it', async () => {
    const { control } = await servedControl();
    const reasons: string[] = [];
    control.installRevoker((reason) => void reasons.push(reason));
    control.blockController(phone);
    expect(reasons).toEqual(['blocked']);
    expect(await control.hello(phone)).toBe('blocked');
    control.unblockController('phone-1');
    expect(await control.hello(phone)).toBe('pending');
  });

  it('reading the log closes entries a previous run left open, and drops the older key', () => {
    const storage = memoryStorage();
    storage.setItem(OLD_CONNECTION_LOG_KEY, '[]');
    storage.setItem(
      CONNECTION_LOG_KEY,
      JSON.stringify([
        { id: 'a', deviceId: 'p', name: 'P', platform: '', appVersion: '', connectedAt: 5, lastSeenAt: 9 },
      ]),
    );
    const log = new ConnectionLog(() => storage);
    expect(log.list()).toMatchObject([{ end: 'interrupted', endedAt: 9 }]);
    expect(JSON.parse(storage.getItem(CONNECTION_LOG_KEY)!)).toMatchObject([{ end: 'interrupted' }]);
    expect(storage.getItem(OLD_CONNECTION_LOG_KEY)).toBeNull();
  });
});

describe('device names', () => {
  it.each([
    ['  My   big\tdesktop  ', 'My big desktop'],
    [`${'abcd  '.repeat(7)}xyz`, 'abcd abcd abcd abcd abcd abcd ab'],
    ['', ''],
  ])('normalizes %j', (input, output) => {
    expect(normalizeDeviceName(input)).toBe(output);
  });

  it.each([
    ['ann@example.com', 'linux', "ann's Linux"],
    [undefined, 'linux', 'My Linux'],
    ['bo@x.org', 'beos', "bo's device"],
  ])('default name of %s on %s', (email, platform, name) => {
    expect(defaultExecutorDeviceName(email, platform)).toBe(name);
  });
});
