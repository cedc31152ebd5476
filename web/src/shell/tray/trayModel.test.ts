import { i18n, t } from '../../core/i18n/i18n';
import {
  buildTrayModel,
  formatNextFire,
  trayBoardsSection,
  TRAY_BOARD_ITEMS_MAX,
  type TrayBoardView,
  type TraySnapshot,
} from './trayModel';

const NOW = new Date(2026, 0, 10, 14, 30).getTime();

function snapshot(over: Partial<TraySnapshot> = {}): TraySnapshot {
  return {
    runningCount: 0,
    tasks: { loaded: true, list: [] },
    remote: { enabled: false, authed: true, paused: false, socket: 'off' },
    notices: { unread: 0, attention: false },
    update: { channel: 'desktop', stage: { phase: 'idle' } },
    now: NOW,
    ...over,
  };
}

describe('the tray model', () => {
  test.each([
    ['at or before now', NOW, 'Starting soon'],
    ['later today', new Date(2026, 0, 10, 18, 7).getTime(), '18:07'],
    ['tomorrow', new Date(2026, 0, 11, 9, 5).getTime(), 'Tomorrow 09:05'],
    ['a later day', new Date(2026, 1, 3, 9, 5).getTime(), '2/3 09:05'],
  ])('the next run %s reads %s', (_, at, text) => {
    expect(formatNextFire(at, NOW, t)).toBe(text);
  });

  test('the tasks item counts active tasks and names the soonest run', () => {
    const list = [
      { status: 'active', nextFireAt: new Date(2026, 0, 11, 9, 5).getTime() },
      { status: 'active', nextFireAt: new Date(2026, 0, 12, 9, 5).getTime() },
      { status: 'paused', nextFireAt: NOW + 1000 },
    ];
    expect(buildTrayModel(snapshot({ tasks: { loaded: true, list } }), t).tasks).toEqual({
      text: 'Scheduled tasks: 2 active · next Tomorrow 09:05',
      enabled: true,
    });
    expect(buildTrayModel(snapshot({ tasks: { loaded: false, list } }), t).tasks.text).toBe('Scheduled tasks');
    expect(buildTrayModel(snapshot({ controlledDevice: 'Laptop' }), t).tasks.text).toBe(
      'Scheduled tasks: controlling Laptop, local tasks paused',
    );
  });

  test.each([
    ['x'.repeat(40), `Allow remote control · Connecting (${'x'.repeat(40)})`],
    ['y'.repeat(41), `Allow remote control · Connecting (${'y'.repeat(40)}…)`],
  ])('a relay error is cut after 40 characters', (lastError, text) => {
    const remote = { enabled: true, authed: true, paused: false, socket: 'connecting', lastError };
    expect(buildTrayModel(snapshot({ remote }), t).remote).toEqual({ text, enabled: true, checked: true });
  });

  test('signed out, the remote item is disabled and checked as the setting says', () => {
    const remote = { enabled: true, authed: false, paused: false, socket: 'ready' };
    expect(buildTrayModel(snapshot({ remote }), t).remote).toEqual({
      text: 'Allow remote control (signed out)',
      enabled: false,
      checked: true,
    });
  });

  test.each([
    [{ phase: 'downloading', downloaded: 999, total: 1000 }, 'Downloading update 99%', false],
    [{ phase: 'downloading', downloaded: 5, total: 0 }, 'Downloading update…', false],
    [{ phase: 'available', info: { version: '2.0.0', notes: '', date: '' } }, 'Download and install 2.0.0', true],
    [{ phase: 'ready' }, 'Restart to finish updating', true],
    [{ phase: 'error', message: 'x' }, 'Check for updates…', true],
  ] as const)('the update item for %o', (stage, text, enabled) => {
    expect(buildTrayModel(snapshot({ update: { channel: 'desktop', stage } }), t).update).toEqual({ text, enabled });
  });

  test('the tooltip and the counted items in both languages', async () => {
    const busy = snapshot({ runningCount: 2, notices: { unread: 3, attention: true } });
    const model = buildTrayModel(busy, t);
    expect(model.tooltip).toBe('Quorvik · 2 sessions running · 3 unread notifications');
    expect(model.runs).toEqual({ text: 'Stop 2 running sessions', enabled: true });
    expect(model.notices.text).toBe('3 unread notifications · Something needs your confirmation');
    expect(model.attention).toBe(true);
    expect(buildTrayModel(snapshot(), t)).toMatchObject({
      tooltip: 'Quorvik',
      runs: { text: 'No running sessions', enabled: false },
      notices: { text: 'No unread notifications', enabled: false },
      update: { text: 'Check for updates…', enabled: true },
    });
    await i18n.changeLanguage('zh-CN');
    try {
      expect(buildTrayModel(busy, t).tooltip).toBe('Quorvik · 2 个会话正在运行 · 3 条未读提醒');
    } finally {
      await i18n.changeLanguage('en-US');
    }
  });
});

describe('the boards section', () => {
  const board = (key: string, actions = 0, over: Partial<TrayBoardView> = {}): TrayBoardView => ({
    key,
    title: key.toUpperCase(),
    health: { tone: 'warn', label: 'Degraded' },
    actions: Array.from({ length: actions }, (_, i) => ({
      id: `a${i}`,
      title: `Action ${i}`,
      running: i === 1,
      permitted: i !== 2,
    })),
    ...over,
  });
  const source = (boards: TrayBoardView[], active = true) => ({ active: () => active, boards: () => boards });

  test('boards are separated, fatal ones skipped, running and refused actions disabled', () => {
    const section = trayBoardsSection(source([board('a', 3), board('dead', 1, { fatal: true }), board('b')]), t);
    expect(section).toEqual({
      text: 'Boards',
      items: [
        { id: 'open:a', text: '▲ A · Degraded', enabled: true },
        { id: 'run:a#a0', text: '    Action 0', enabled: true },
        { id: 'run:a#a1', text: '    Action 1 — running', enabled: false },
        { id: 'run:a#a2', text: '    Action 2', enabled: false },
        { id: '', text: '', enabled: false },
        { id: 'open:b', text: '▲ B · Degraded', enabled: true },
      ],
    });
  });

  test('however many boards there are, the section holds at most 24 items', () => {
    const many = Array.from({ length: 10 }, (_, i) => board(`k${i}`, 4));
    const section = trayBoardsSection(source(many), t)!;
    expect(section.items).toHaveLength(TRAY_BOARD_ITEMS_MAX);
    expect(section.items.filter((i) => i.id === '')).toHaveLength(4);
  });

  test('nothing when the feature is off or nothing shows', () => {
    expect(trayBoardsSection(source([board('a')], false), t)).toBeUndefined();
    expect(trayBoardsSection(source([board('x', 0, { fatal: true })]), t)).toBeUndefined();
    expect(trayBoardsSection(undefined, t)).toBeUndefined();
  });
});
