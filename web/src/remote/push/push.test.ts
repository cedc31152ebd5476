import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClient, ApiError, webAdapter } from '../../model/service/client';
import { RuntimeTokens } from '../../model/service/runtimeTokens';
import { signedInDevice, startRelay } from '../relay/testing/relayFixture';
import {
  createPushOutlet,
  installNotificationOutlets,
  type NotificationOutlet,
  type PostedNotification,
  type PushPrefs,
} from './notificationOutlets';
import { PushOutbox, type ForwardedNotification } from './pushOutbox';

const posted = (over: Partial<PostedNotification> = {}): PostedNotification => ({
  id: 'turn.done:s1:r1',
  kind: 'turn.done',
  category: 'result',
  at: 1_700_000_000_000,
  title: 'Refactor of billing.ts finished',
  body: 'Changed 4 files: invoices are now rounded per line',
  target: { sessionId: 's1' },
  ...over,
});

describe('PushOutbox', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function outbox(answers: (number | 'ok')[]) {
    const sent: { id: string; token?: string; at: number }[] = [];
    const start = Date.now();
    const tokens: string[] = [];
    const box = new PushOutbox({
      send: async (body, token) => {
        sent.push({ id: body.id, token, at: Date.now() - start });
        const answer = answers.shift() ?? 'ok';
        if (answer !== 'ok') throw new ApiError(-4, 'refused', undefined, answer);
      },
      freshDeviceToken: async () => {
        tokens.push(`rk-${tokens.length + 1}`);
        return tokens.at(-1);
      },
    });
    return { box, sent, tokens };
  }

  const body = (id: string) => ({ id }) as ForwardedNotification;

  it('retries a 401 once with a fresh token without counting it as an attempt', async () => {
    const { box, sent } = outbox([401, 'ok']);
    box.enqueue(body('a'));
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([
      { id: 'a', token: undefined, at: 0 },
      { id: 'a', token: 'rk-1', at: 0 },
    ]);
    expect(box.pending()).toEqual([]);
  });

  it('tries at once, after 30 s and after 120 s, then drops; later entries still go', async () => {
    const { box, sent } = outbox([500, 403, 403, 500, 'ok']);
    box.enqueue(body('a'));
    box.enqueue(body('b'));
    await vi.advanceTimersByTimeAsync(30_000 + 120_000);
    expect(sent.map((s) => `${s.id}@${s.at}${s.token ? '+' + s.token : ''}`)).toEqual([
      'a@0',
      'a@30000',
      'a@30000+rk-1',
      'a@150000',
      'b@150000',
    ]);
    expect(box.pending()).toEqual([]);
  });

  it('retries nothing once disposed, not even an attempt that was under way', async () => {
    let fail: (error: unknown) => void = () => undefined;
    let sends = 0;
    const box = new PushOutbox({
      send: () => {
        sends += 1;
        return new Promise((_resolve, reject) => (fail = reject));
      },
      freshDeviceToken: async () => undefined,
    });
    box.enqueue(body('a'));
    await vi.advanceTimersByTimeAsync(0);
    box.dispose();
    fail(new ApiError(-1, 'down', undefined, 502));
    box.enqueue(body('b'));
    await vi.advanceTimersByTimeAsync(200_000);
    expect(sends).toBe(1);
    expect(box.pending()).toEqual([]);
  });

  it('drops an entry that failed twice and waited past an hour, without a third attempt', async () => {
    const { box, sent } = outbox([500, 500]);
    box.enqueue(body('a'));
    await vi.advanceTimersByTimeAsync(30_000);
    expect(sent).toHaveLength(2);
    vi.setSystemTime(Date.now() + 3_600_000);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(sent).toHaveLength(2);
    expect(box.pending()).toEqual([]);
  });
});

describe('push outlet', () => {
  function outlet(prefs: PushPrefs) {
    const queued: ForwardedNotification[] = [];
    const push = createPushOutlet({
      outbox: { enqueue: (n) => void queued.push(n) },
      prefs: () => prefs,
      deviceId: () => 'desk-1',
      deviceName: () => 'Studio PC',
    });
    return { push, queued };
  }

  it('queues nothing while push is off, for in-app-only kinds or when the centre ruled it out', () => {
    const off = outlet({ enabled: false, includeContent: true });
    off.push(posted());
    expect(off.queued).toEqual([]);
    const on = outlet({ enabled: true, includeContent: false });
    on.push(posted({ kind: 'peer.online', category: 'remote' }));
    on.push(posted(), { push: false });
    expect(on.queued).toEqual([]);
    on.push(posted(), { push: true });
    expect(on.queued).toHaveLength(1);
  });

  it.each([
    [false, 'A task finished', ''],
    [true, 'Refactor of billing.ts finished', 'Changed 4 files: invoices are now rounded per line'],
  ])('with includeContent %s forwards title %j', (includeContent, title, text) => {
    const { push, queued } = outlet({ enabled: true, includeContent });
    push(posted());
    expect(queued).toEqual([
      {
        id: 'turn.done:s1:r1',
        kind: 'turn.done',
        category: 'result',
        at: 1_700_000_000_000,
        sourceDeviceId: 'desk-1',
        sourceDeviceName: 'Studio PC',
        sessionId: 's1',
        title,
        body: text,
      },
    ]);
  });

  it('gives unknown kinds the generic title', () => {
    const { push, queued } = outlet({ enabled: true, includeContent: false });
    push(posted({ kind: 'custom', title: 'my private words' }));
    expect(queued[0]?.title).toBe('New notification');
  });
});

describe('push through the fake service', () => {
  it('sends no session text with includeContent off and renews a refused token', async () => {
    const fake = await startRelay();
    try {
      fake.relay.state.pushRequiresBearer = true;
      const device = await signedInDevice(fake.service, 'executor', 'desk-1');
      let attach: NotificationOutlet | undefined;
      const uninstall = installNotificationOutlets({
        desktop: true,
        deviceName: () => 'Studio PC',
        api: device.api,
        tokens: new RuntimeTokens(),
        prefs: () => ({ enabled: true, includeContent: false }),
        attachOutlet: (outlet) => {
          attach = outlet;
          return () => (attach = undefined);
        },
        outbox: {
          send: (body, token) => device.api.pushSend(body, token),
          freshDeviceToken: () => device.deviceToken(),
        },
      });
      attach!(posted());
      await vi.waitFor(() => expect(fake.relay.pushes).toHaveLength(1));
      const [push] = fake.relay.pushes;
      expect(push!.authorization).toMatch(/^Bearer rk-/);
      expect(push!.body).toMatchObject({ kind: 'turn.done', title: 'A task finished', sourceDeviceName: 'Studio PC' });
      expect(push!.raw).not.toContain('billing');
      expect(push!.raw).not.toContain('invoices');
      expect(fake.service.requestsTo('/user/push/send')).toHaveLength(2);
      uninstall();
      expect(attach).toBeUndefined();
    } finally {
      await fake.close();
    }
  });

  it('installs nothing outside a desktop or without a notification centre', () => {
    let attached = 0;
    const attachOutlet = () => {
      attached += 1;
      return () => undefined;
    };
    const deviceName = () => 'Studio PC';
    const api = new ApiClient({ adapter: webAdapter('http://127.0.0.1:9/api') });
    installNotificationOutlets({ desktop: false, attachOutlet, deviceName, api, tokens: new RuntimeTokens() })();
    installNotificationOutlets({ desktop: true, deviceName, api, tokens: new RuntimeTokens() })();
    expect(attached).toBe(0);
  });
});
