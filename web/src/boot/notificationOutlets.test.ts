import { NotificationCentre, type SystemNotification } from '../agent/notify/notificationCentre';
import { NotificationPrefsStore } from '../agent/notify/notificationPrefs';
import type { NotificationInput } from '../agent/notify/notificationTypes';
import { PresenceTracker } from '../agent/notify/notifyRuntime';
import { ConversationRunManager } from '../agent/run/runManager';
import { SessionMeta } from '../agent/workspaces/sessionMeta';
import { wireCentreOutlets } from './notificationOutlets';

function setup() {
  const data = new Map<string, string>();
  const prefs = new NotificationPrefsStore(() => ({
    getItem: (key: string) => data.get(key) ?? null,
    setItem: (key: string, value: string) => void data.set(key, value),
  }));
  // Always a banner, so what the outlets change shows in the decisions.
  prefs.update({ systemMode: 'always' });
  const presence = new PresenceTracker();
  let route = '/';
  presence.route = () => route;
  const system: SystemNotification[] = [];
  const pushes: string[] = [];
  const centre = new NotificationCentre({
    store: { load: async () => undefined, save: async () => undefined },
    prefs,
    now: () => Date.now(),
    presence: () => presence.current(),
    system: async (n) => void system.push(n),
    attention: async () => undefined,
    badge: async () => undefined,
  });
  centre.attachOutlet((item) => pushes.push(item.id));
  const runs = new ConversationRunManager();
  const meta = new SessionMeta({ load: async () => undefined, save: async () => undefined });
  let controlled: string | undefined;
  const unwire = wireCentreOutlets({
    centre,
    presence,
    runningSessionIds: () => runs.runningSessionIds(),
    controlledDevice: () => controlled,
    markSessionUnseen: (id) => meta.markSessionUnseen(id),
  });
  return {
    centre,
    presence,
    runs,
    meta,
    system,
    pushes,
    unwire,
    control: (device: string | undefined) => (controlled = device),
    goTo: (path: string) => (route = path),
  };
}

let serial = 0;
const post = (centre: NotificationCentre, input: Omit<NotificationInput, 'title'>) =>
  centre.post({ title: 'T', id: `n${(serial += 1)}`, ...input });
const longTurn = { channel: 'local', durationMs: 60_000 };

describe('the centre outlets wired at boot', () => {
  test('a peer going offline makes a banner only while a local turn runs', async () => {
    const { centre, runs, presence } = setup();
    // The user is in another window.
    const stop = presence.start();
    onTestFinished(stop);
    window.dispatchEvent(new Event('blur'));
    const offline = { kind: 'peer.offline', target: { route: '/remote' } } as const;
    expect(await post(centre, offline)).toMatchObject({ system: false, reasons: ['peer_offline_idle'] });
    let finish!: () => void;
    void runs.start('s9', () => new Promise<void>((resolve) => (finish = resolve)));
    expect((await post(centre, offline)).system).toBe(true);
    finish();
    await runs.settled();
    expect((await post(centre, offline)).system).toBe(false);
  });

  test.each<[string, string | undefined, boolean, boolean]>([
    ['on its own', undefined, false, true],
    ['while driving another computer', 'dev-2', false, false],
    ['for work a remote controller started here', undefined, true, true],
    ['for remote-started work while also driving another', 'dev-2', true, true],
  ])('a finished turn is pushed %s: %s', async (_, device, remoteInitiated, pushed) => {
    const { centre, pushes, control } = setup();
    control(device);
    await post(centre, {
      kind: 'turn.done',
      target: { sessionId: 's1' },
      run: longTurn,
      ...(remoteInitiated ? { origin: { remoteInitiated: true } } : {}),
    });
    expect(pushes.length > 0).toBe(pushed);
  });

  test('watching a session counts only on the device it belongs to', async () => {
    const { centre, presence, control, goTo } = setup();
    goTo('/chat/s1');
    control('dev-2');
    expect(presence.current().remoteDeviceId).toBe('dev-2');
    const onDev2 = await post(centre, {
      kind: 'turn.done',
      target: { sessionId: 's1', deviceId: 'dev-2' },
      run: longTurn,
    });
    expect(onDev2.reasons).toEqual(['watching_session']);
    const here = await post(centre, { kind: 'turn.done', target: { sessionId: 's1' }, run: longTurn });
    expect(here.reasons).not.toContain('watching_session');
    control(undefined);
    const back = await post(centre, { kind: 'turn.done', target: { sessionId: 's1' }, run: longTurn });
    expect(back.reasons).toEqual(['watching_session']);
  });

  test('a result marks its session unseen; a task event does not; undo restores the defaults', async () => {
    const { centre, meta, presence, unwire, control } = setup();
    await post(centre, { kind: 'turn.error', target: { sessionId: 's1' } });
    await post(centre, { kind: 'background.exit', target: { sessionId: 's2' } });
    await vi.waitFor(() => expect(meta.isSessionUnseen('s1')).toBe(true));
    expect(meta.isSessionUnseen('s2')).toBe(false);
    control('dev-2');
    unwire();
    expect(presence.current().remoteDeviceId).toBeUndefined();
    expect(centre.outlets).toEqual({});
  });
});
