import { runLocalAgent } from '../loop/agentLoop';
import { makeKit, makeWorkspace, ScriptedModel, type ScriptedCall } from '../testing/harness';
import { NotificationCentre, type SystemNotification } from './notificationCentre';
import { NotificationPrefsStore } from './notificationPrefs';
import { PresenceTracker, type NotificationRuntime } from './notifyRuntime';

/** The runtime the current test's turns run with. */
let current: NotificationRuntime | null = null;

function runtime(presence: { visible: boolean; focused: boolean; route: string }) {
  const data = new Map<string, string>();
  const prefs = new NotificationPrefsStore(() => ({
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
  }));
  const system: SystemNotification[] = [];
  const now = () => new Date(2026, 2, 10, 12, 0).getTime();
  const centre = new NotificationCentre({
    store: { load: async () => [], save: async () => undefined },
    prefs,
    now,
    presence: () => presence,
    system: async (n) => void system.push(n),
    attention: async () => undefined,
    badge: async () => undefined,
  });
  const tracker = new PresenceTracker();
  tracker.current = () => presence;
  current = { centre, prefs, presence: tracker, permission: async () => 'granted', now };
  return { centre, prefs, system };
}

/** One turn whose model makes these notification_manage calls in order; answers each tool reply. */
async function calls(list: Record<string, unknown>[]): Promise<string[]> {
  const script = list.map((args) => ({ toolCalls: [{ name: 'notification_manage', args } as ScriptedCall] }));
  const model = new ScriptedModel([...script, { text: 'done' }]);
  const kit = makeKit(model, makeWorkspace(['/tmp']), { notifications: current });
  const result = await runLocalAgent({
    settings: { model: 'fake-model' },
    question: 'notifications',
    sessionId: 'conv1',
    services: kit.services,
    runtime: kit.runtime,
    onUpdate: () => undefined,
  });
  expect(result.ok).toBe(true);
  return list.map((_, i) =>
    String(
      model
        .messagesOf(i + 1)
        .filter((m) => m.role === 'tool')
        .at(-1)?.content ?? '',
    ),
  );
}

afterEach(() => {
  current = null;
});

describe('notification_manage in a turn', () => {
  test('set validates, changes only what differs and raises one "settings.changed"', async () => {
    const { centre, prefs } = runtime({ visible: true, focused: true, route: '/chat/conv1' });
    const [bad, same, changed, unknown] = await calls([
      { action: 'set', patch: { quietHours: { start: '7:00' } } },
      { action: 'set', patch: { sound: true, systemMode: 'when-away' } },
      { action: 'set', patch: { systemMode: 'off', quietHours: { enabled: true } } },
      { action: 'set', patch: { volume: 3, categories: { loud: true } } },
    ]);
    expect(bad).toBe('Invalid patch: quietHours.start must be HH:mm');
    expect(same).toMatch(
      /^No setting changed \(the given values equal the current ones\)\.\n\n- Needs your action: on/,
    );
    expect(changed).toBe('Changed:\n- System notifications: off\n- Quiet hours: on');
    expect(unknown).toBe(
      'Invalid patch: unknown setting volume; unknown category loud (available: attention / result / task / remote / system)',
    );
    expect(prefs.current()).toMatchObject({ systemMode: 'off', quietHours: { enabled: true } });
    expect(centre.list().map((i) => [i.kind, i.body])).toEqual([
      ['settings.changed', 'System notifications: Off; Quiet hours turned on'],
    ]);
  });

  test('test in a hidden app with system notifications off reaches only the centre, and says why', async () => {
    const { centre, prefs, system } = runtime({ visible: false, focused: false, route: '/' });
    prefs.update({ systemMode: 'off' });
    const [sent] = await calls([{ action: 'test' }]);
    expect(sent).toBe(
      'Sent a test notification. It reached: in-app toast, notification center.\nNo system notification was sent because: system notifications are off.',
    );
    expect(system).toHaveLength(0);
    expect(centre.list()[0]).toMatchObject({ kind: 'test', target: { sessionId: 'conv1' } });
  });

  test('recent clamps its limit and filters; mark_read takes ids or "all"; status counts what is unread', async () => {
    const { centre } = runtime({ visible: false, focused: false, route: '/' });
    for (let n = 0; n < 3; n += 1)
      centre.post({ kind: 'turn.done', id: `n${n}`, title: `Finished ${n}`, target: { sessionId: `s${n}` } });
    centre.post({ kind: 'question', id: 'q', title: 'A question', target: { sessionId: 's1' } });
    const [one, bySession, marked, unreadOnly, status, bad] = await calls([
      { action: 'recent', limit: 0 },
      { action: 'recent', session_id: 's1', limit: 100 },
      { action: 'mark_read', ids: ['q', 'n0', 'nope'] },
      { action: 'recent', unread_only: true, category: 'result' },
      { action: 'status' },
      { action: 'mark_read', ids: 'some' },
    ]);
    expect(one).toMatch(
      /^Latest 1 \(of 4 matching\):\n- \[unread\] \d{4}-\d\d-\d\d \d\d:\d\d [+-]\d\d:\d\d · Needs your action · A question, session s1 \(id=q\)$/,
    );
    expect(bySession!.split('\n').map((l) => l.replace(/\] .* · /, '] … · '))).toEqual([
      'Latest 2:',
      '- [unread] … · A question, session s1 (id=q)',
      '- [unread] … · Finished 1, session s1 (id=n1)',
    ]);
    expect(marked).toBe('Marked 2 as read.');
    expect(unreadOnly!.split('\n')[0]).toBe('Latest 2:');
    expect(status).toContain(
      '- 2 unread (needs your action 0 / session results 2 / scheduled & background tasks 0 / multi-device 0 / system 0)',
    );
    expect(status).toContain('## System notification permission\ngranted');
    expect(bad).toBe('mark_read requires ids (an array of strings) or ids: ["all"]');
  });
});
