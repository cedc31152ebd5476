import { NotificationCentre } from '../../agent/notify/notificationCentre';
import { NotificationPrefsStore } from '../../agent/notify/notificationPrefs';
import { SchedulerEngine } from '../../agent/scheduler/schedulerEngine';
import type { SchedulerDoc } from '../../agent/scheduler/schedulerTypes';
import { t } from '../../core/i18n/i18n';
import type { TrayMenuModel, TraySnapshot } from './trayModel';
import { traySourceFeeds, trayNotices, trayTasks, type TraySources } from './traySources';
import { startTraySync } from './traySync';

const NOW = new Date(2026, 2, 10, 12, 0).getTime();

function sources() {
  let saved: SchedulerDoc | undefined;
  const engine = new SchedulerEngine({
    store: { load: async () => structuredClone(saved), save: async (doc) => void (saved = structuredClone(doc)) },
    now: () => Date.now(),
  });
  const data = new Map<string, string>();
  const centre = new NotificationCentre({
    store: { load: async () => undefined, save: async () => undefined },
    prefs: new NotificationPrefsStore(() => ({
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => void data.set(k, v),
    })),
    now: () => Date.now(),
    presence: () => ({ visible: false, focused: false, route: '/' }),
    system: async () => undefined,
    attention: async () => undefined,
    badge: async () => undefined,
  });
  return { engine, centre };
}

function snapshotWith(s: TraySources): TraySnapshot {
  return {
    runningCount: 0,
    tasks: trayTasks(s.tasks),
    remote: { enabled: false, authed: true, paused: false, socket: 'off' },
    notices: trayNotices(s.notices),
    update: { channel: 'desktop', stage: { phase: 'idle' } },
    now: Date.now(),
  };
}

/** Runs the tray sync over the given sources and keeps every model it sends. */
function syncOver(s: TraySources) {
  const sent: TrayMenuModel[] = [];
  const stop = startTraySync({
    navigator: { newChat() {}, tasks() {}, settings() {}, notices() {}, board() {} },
    actions: {
      showWindow: async () => undefined,
      stopRuns() {},
      toggleRemote() {},
      updateStage: () => ({ phase: 'idle' }),
      installUpdate() {},
      relaunch() {},
      checkForUpdates() {},
    },
    snapshot: () => snapshotWith(s),
    subscriptions: traySourceFeeds(s),
    t,
    sync: async (model) => void sent.push(model),
    sendLabels: async () => undefined,
    listenActions: async () => () => undefined,
  });
  const last = () => sent[sent.length - 1]!;
  return { sent, stop, last };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

describe('the tray over the page scheduler and notification centre', () => {
  test('the tasks item follows loading, creating, pausing and deleting tasks', async () => {
    const { engine } = sources();
    const tray = syncOver({ tasks: engine });
    await vi.advanceTimersByTimeAsync(0);
    expect(tray.last().tasks.text).toBe('Scheduled tasks');

    await engine.reload();
    await vi.advanceTimersByTimeAsync(0);
    expect(tray.last().tasks.text).toBe('Scheduled tasks: no active tasks');

    const daily = await engine.createTask({ prompt: 'summarise the inbox', clockText: 'daily@08:00' });
    await engine.createTask({ prompt: 'check the build', clockText: 'daily@18:30' });
    await vi.advanceTimersByTimeAsync(0);
    expect(tray.last().tasks).toEqual({ text: 'Scheduled tasks: 2 active · next 18:30', enabled: true });

    await engine.pauseTask(engine.list().find((task) => task.id !== daily.id)!.id);
    await vi.advanceTimersByTimeAsync(0);
    expect(tray.last().tasks.text).toBe('Scheduled tasks: 1 active · next Tomorrow 08:00');

    await engine.deleteTask(daily.id);
    await vi.advanceTimersByTimeAsync(0);
    expect(tray.last().tasks.text).toBe('Scheduled tasks: no active tasks');
    tray.stop();
  });

  test('the notices item, tooltip and dot follow posts and reads', async () => {
    const { centre } = sources();
    const tray = syncOver({ notices: centre });
    await vi.advanceTimersByTimeAsync(0);
    expect(tray.last()).toMatchObject({
      notices: { text: 'No unread notifications', enabled: false },
      tooltip: 'Quorvik',
      attention: false,
    });

    centre.post({ kind: 'background.exit', title: 'npm test finished', target: { sessionId: 's1' }, runId: 'r1' });
    await vi.advanceTimersByTimeAsync(0);
    expect(tray.last()).toMatchObject({
      notices: { text: '1 unread notification', enabled: true },
      tooltip: 'Quorvik · 1 unread notification',
      attention: false,
    });

    centre.post({ kind: 'approval.shell', title: 'Run rm -rf build?', target: { sessionId: 's2' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(tray.last()).toMatchObject({
      notices: { text: '2 unread notifications · Something needs your confirmation', enabled: true },
      attention: true,
    });

    const attentionIds = centre
      .list()
      .filter((item) => item.category === 'attention')
      .map((item) => item.id);
    centre.markRead(attentionIds);
    await vi.advanceTimersByTimeAsync(0);
    expect(tray.last()).toMatchObject({ notices: { text: '1 unread notification' }, attention: false });

    centre.markRead('all');
    await vi.advanceTimersByTimeAsync(0);
    expect(tray.last().notices).toEqual({ text: 'No unread notifications', enabled: false });
    tray.stop();
  });

  test('without an agent layer both items keep their idle texts and nothing is subscribed', () => {
    expect(traySourceFeeds({ tasks: null, notices: undefined })).toEqual([]);
    expect(trayTasks(null)).toEqual({ loaded: false, list: [] });
    expect(trayNotices(undefined)).toEqual({ unread: 0, attention: false });
  });

  test('stopping the sync ends its subscriptions to both sources', async () => {
    const { engine, centre } = sources();
    const tray = syncOver({ tasks: engine, notices: centre });
    await vi.advanceTimersByTimeAsync(0);
    tray.stop();
    const before = tray.sent.length;
    await engine.reload();
    centre.post({ kind: 'background.exit', title: 'late', target: { sessionId: 's1' }, runId: 'r9' });
    await vi.advanceTimersByTimeAsync(0);
    expect(tray.sent.length).toBe(before);
  });
});
