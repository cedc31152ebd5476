import { t } from '../../core/i18n/i18n';
import type { UpdateStage } from '../../core/update/updateStore';
import type { TrayMenuModel, TraySnapshot } from './trayModel';
import { handleTrayAction, runTrayBoardItem, startTraySync, type TrayActions, type TrayNavigator } from './traySync';

function snapshotOf(runningCount: number): TraySnapshot {
  return {
    runningCount,
    tasks: { loaded: true, list: [] },
    remote: { enabled: false, authed: true, paused: false, socket: 'off' },
    notices: { unread: 0, attention: false },
    update: { channel: 'desktop', stage: { phase: 'idle' } },
    now: 0,
  };
}

function recorder() {
  const log: string[] = [];
  const nav: TrayNavigator = {
    newChat: () => log.push('newChat'),
    tasks: () => log.push('tasks'),
    settings: (tab) => log.push(`settings ${tab ?? ''}`.trim()),
    notices: () => log.push('notices'),
    board: (key, { action, refused }) => log.push(`board ${key} ${action ?? '-'} ${refused ?? '-'}`),
  };
  let stage: UpdateStage = { phase: 'idle' };
  const actions: TrayActions & { setStage(s: UpdateStage): void } = {
    setStage: (s) => (stage = s),
    showWindow: async () => log.push('show'),
    stopRuns: () => log.push('stopRuns'),
    toggleRemote: () => log.push('toggleRemote'),
    updateStage: () => stage,
    installUpdate: () => log.push('install'),
    relaunch: () => log.push('relaunch'),
    checkForUpdates: () => log.push('check'),
    runBoardAction: async (key, action) => {
      log.push(`run ${key} ${action}`);
      if (action === 'p') return { status: 'needs-params' };
      if (action === 'no') return { status: 'refused', reason: 'not approved' };
      return { status: 'started' };
    },
  };
  return { log, nav, actions };
}

describe('the tray sync', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function start(sync: (m: TrayMenuModel) => Promise<unknown>) {
    let running = 0;
    const listeners = new Set<() => void>();
    const calls: string[] = [];
    let click: (id: string) => void = () => undefined;
    const { nav, actions, log } = recorder();
    const stop = startTraySync({
      navigator: nav,
      actions,
      snapshot: () => snapshotOf(running),
      subscriptions: [
        (l) => {
          listeners.add(l);
          return () => listeners.delete(l);
        },
      ],
      t,
      sync: (m) => {
        calls.push(`sync ${m.runs.text}`);
        return sync(m);
      },
      sendLabels: async (labels) => calls.push(`labels ${labels.show}`),
      listenActions: async (handler) => {
        click = handler;
        return () => (click = () => undefined);
      },
    });
    const change = (n: number) => {
      running = n;
      for (const l of listeners) l();
    };
    return { stop, calls, change, click: (id: string) => click(id), log, listeners };
  }

  test('labels go first; a burst of changes makes one model; an unchanged model is not sent again', async () => {
    const s = start(async () => null);
    expect(s.calls).toEqual(['labels Show main window']);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.calls).toEqual(['labels Show main window', 'sync No running sessions']);
    s.change(1);
    s.change(2);
    s.change(3);
    await vi.advanceTimersByTimeAsync(0);
    s.change(3);
    // The minute timer schedules a flush of its own.
    await vi.advanceTimersByTimeAsync(60_000 + 10);
    expect(s.calls.slice(2)).toEqual(['sync Stop 3 running sessions']);
    s.stop();
    expect(s.listeners.size).toBe(0);
  });

  test('after a rejected send the same model is sent again at the next flush', async () => {
    let fail = true;
    const s = start(() => (fail ? Promise.reject(new Error('failed to receive message')) : Promise.resolve(null)));
    await vi.advanceTimersByTimeAsync(0);
    fail = false;
    // The minute timer schedules a flush of its own.
    await vi.advanceTimersByTimeAsync(60_000 + 10);
    expect(s.calls.filter((c) => c.startsWith('sync'))).toEqual([
      'sync No running sessions',
      'sync No running sessions',
    ]);
    s.stop();
  });

  test('clicks reach the handler until the sync stops', async () => {
    const s = start(async () => null);
    await vi.advanceTimersByTimeAsync(0);
    s.click('tasks');
    s.stop();
    s.click('notices');
    expect(s.log).toEqual(['tasks']);
  });
});

describe('tray clicks', () => {
  test.each([
    ['new-chat', 'idle', ['newChat']],
    ['stop-runs', 'idle', ['stopRuns']],
    ['toggle-remote', 'idle', ['toggleRemote']],
    ['settings', 'idle', ['settings']],
    ['update', 'available', ['install']],
    ['update', 'ready', ['relaunch']],
    ['update', 'none', ['show', 'settings about', 'check']],
    ['boards', 'idle', []],
    ['board:run:key#a#b', 'idle', ['run key#a b']],
    ['board:run:key', 'idle', []],
    ['board:open:k', 'idle', ['show', 'board k - -']],
    ['board:run:k#p', 'idle', ['run k p', 'show', 'board k p -']],
    ['board:run:k#no', 'idle', ['run k no', 'show', 'board k - not approved']],
    ['board:run:k#go', 'idle', ['run k go']],
  ] as const)('%s while the update is %s', async (id, phase, expected) => {
    const { log, nav, actions } = recorder();
    actions.setStage(
      phase === 'available' ? { phase, info: { version: '2', notes: '', date: '' } } : ({ phase } as UpdateStage),
    );
    await handleTrayAction(id, nav, actions);
    expect(log).toEqual(expected);
  });

  test('a window that cannot be shown still opens the board', async () => {
    const { log, nav, actions } = recorder();
    actions.showWindow = () => Promise.reject(new Error('no window'));
    await runTrayBoardItem('open:k', nav, actions);
    expect(log).toEqual(['board k - -']);
  });
});
