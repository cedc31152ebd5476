import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PresenceBeacon } from './presence';

describe('PresenceBeacon', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function beacon(answers: ('ok' | 'fail')[]) {
    const calls: { at: number; request: Record<string, unknown> }[] = [];
    const start = Date.now();
    const presence = new PresenceBeacon({
      relayPresence: async (request) => {
        calls.push({ at: Date.now() - start, request: request as Record<string, unknown> });
        if ((answers.shift() ?? 'ok') === 'fail') throw new Error('offline');
        return {};
      },
      deviceId: () => 'desk-1',
      deviceInfo: () => ({ name: 'Desk' }),
      appVersion: () => '1.4.0',
      heartbeatMs: () => 60_000,
    });
    return { presence, calls };
  }

  it('beats at once on a new node, then every heartbeat, and reports going offline', async () => {
    const { presence, calls } = beacon([]);
    presence.online('origin');
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual([
      {
        at: 0,
        request: { device_id: 'desk-1', relay_id: 'origin', device_info: { name: 'Desk' }, app_version: '1.4.0' },
      },
    ]);
    presence.online('origin');
    await vi.advanceTimersByTimeAsync(120_000);
    expect(calls.map((c) => c.at)).toEqual([0, 60_000, 120_000]);
    presence.online('sealed-1');
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.at(-1)?.request.relay_id).toBe('sealed-1');
    await presence.offline();
    expect(calls.at(-1)?.request).toEqual({ device_id: 'desk-1', offline: true });
    expect(presence.current()).toBe('');
    const count = calls.length;
    await vi.advanceTimersByTimeAsync(300_000);
    expect(calls).toHaveLength(count);
  });

  it('retries failures after 5 s, doubling, and a success resets the delay', async () => {
    const { presence, calls } = beacon(['fail', 'fail', 'fail', 'ok', 'fail']);
    presence.online('origin');
    await vi.advanceTimersByTimeAsync(5_000 + 10_000 + 20_000);
    expect(calls.map((c) => c.at)).toEqual([0, 5_000, 15_000, 35_000]);
    await vi.advanceTimersByTimeAsync(60_000 + 5_000);
    expect(calls.map((c) => c.at)).toEqual([0, 5_000, 15_000, 35_000, 95_000, 100_000]);
    await presence.offline();
  });
});
