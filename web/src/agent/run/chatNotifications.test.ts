import { afterEach, describe, expect, it } from 'vitest';
import { ApprovalQueue } from '../approvals/queue';
import { QuestionQueue } from '../approvals/questions';
import { NotificationCentre } from '../notify/notificationCentre';
import { NotificationPrefsStore } from '../notify/notificationPrefs';
import type { NotificationInput } from '../notify/notificationTypes';
import { installChatStoreNotifications, type ControlledComputer, type RemoteNoticeView } from './chatNotifications';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function listeners() {
  const set = new Set<() => void>();
  return {
    subscribe: (listener: () => void) => {
      set.add(listener);
      return () => set.delete(listener);
    },
    emit: () => {
      for (const listener of [...set]) listener();
    },
  };
}

/** This device's queues, a controllable remote view and an update store, with what was posted. */
function setup() {
  const posted: NotificationInput[] = [];
  const shell = new ApprovalQueue<unknown>({ idPrefix: 'shell' });
  const action = new ApprovalQueue<unknown>({ idPrefix: 'action' });
  const questions = new QuestionQueue();
  const mode = listeners();
  const noticeBus = listeners();
  const updateBus = listeners();
  let computer: ControlledComputer | undefined;
  let notices: RemoteNoticeView[] = [];
  let version: string | undefined;
  const uninstall = installChatStoreNotifications({
    post: (n) => void posted.push(n),
    retract: () => undefined,
    shell,
    action,
    questions,
    remote: {
      current: () => computer,
      subscribe: mode.subscribe,
      notices: () => notices,
      subscribeNotices: noticeBus.subscribe,
    },
    update: { readyVersion: () => version, subscribe: updateBus.subscribe },
  });
  return {
    posted,
    shell,
    action,
    questions,
    uninstall,
    control(next: ControlledComputer | undefined) {
      computer = next;
      mode.emit();
    },
    notice(next: RemoteNoticeView) {
      notices = [...notices, next];
      noticeBus.emit();
    },
    update(next: string | undefined) {
      version = next;
      updateBus.emit();
    },
  };
}

function desk(overrides: Partial<ControlledComputer> = {}): ControlledComputer {
  return {
    deviceId: 'desk-1',
    deviceName: 'Desk',
    peerOnline: true,
    running: 0,
    shell: new ApprovalQueue<unknown>({ idPrefix: 'remote-shell' }),
    action: new ApprovalQueue<unknown>({ idPrefix: 'remote-action' }),
    questions: new QuestionQueue(),
    ...overrides,
  };
}

let current: ReturnType<typeof setup> | undefined;
afterEach(() => {
  current?.uninstall();
  current = undefined;
});

describe('notifications of prompts on this device', () => {
  it('posts each approval and question once, with what it asks', async () => {
    const s = (current = setup());
    void s.shell.request({ command: 'rm -rf build', sessionId: 's1' });
    await flush();
    // The same request seen again (another listener change) is not posted twice.
    s.shell.reject();
    void s.action.request({ title: 'Delete the workspace', consequence: 'Its files stay on disk', sessionId: 's2' });
    void s.action.request({ title: 'Send the mail', consequence: '', sessionId: 's2' });
    await flush();
    s.action.reject();
    await flush();
    void s.questions.ask(
      [{ question: 'Which branch?', options: [{ label: 'main' }, { label: 'dev' }], multiSelect: false }],
      undefined,
      {
        sessionId: 's3',
        toolId: 't1',
      },
    );
    await flush();
    expect(s.posted.map((n) => [n.kind, n.title, n.body, n.target])).toEqual([
      ['approval.shell', 'A command is waiting for your approval', 'rm -rf build', { sessionId: 's1' }],
      [
        'approval.action',
        'An action is waiting for your confirmation',
        'Delete the workspace: Its files stay on disk',
        { sessionId: 's2' },
      ],
      ['approval.action', 'An action is waiting for your confirmation', 'Send the mail', { sessionId: 's2' }],
      ['question', 'A question is waiting for your answer', 'Which branch?', { sessionId: 's3' }],
    ]);
  });

  it('posts a ready version once, pointing at the About page', () => {
    const s = (current = setup());
    s.update('2.1.0');
    s.update('2.1.0');
    s.update(undefined);
    s.update('2.2.0');
    expect(s.posted.map((n) => [n.kind, n.title, n.target])).toEqual([
      ['update.ready', 'Version 2.1.0 is available', { route: '/settings?tab=about' }],
      ['update.ready', 'Version 2.2.0 is available', { route: '/settings?tab=about' }],
    ]);
  });
});

describe('answered requests in the notification centre', () => {
  it('an approval or question leaves the list once answered, refused or withdrawn; the next one stays', async () => {
    const storage = new Map<string, string>();
    const centre = new NotificationCentre({
      store: { load: async () => [], save: async () => undefined },
      prefs: new NotificationPrefsStore(() => ({
        getItem: (key) => storage.get(key) ?? null,
        setItem: (key, value) => void storage.set(key, value),
      })),
      now: () => 1_000,
      presence: () => ({ visible: false, focused: false, route: '/' }),
      system: async () => undefined,
      attention: async () => undefined,
      badge: async () => undefined,
    });
    centre.post({ kind: 'turn.done', title: 'Conversation finished', body: 'kept', target: { sessionId: 's0' } });
    const shell = new ApprovalQueue<unknown>({ idPrefix: 'shell' });
    const action = new ApprovalQueue<unknown>({ idPrefix: 'action' });
    const questions = new QuestionQueue();
    const uninstall = installChatStoreNotifications({
      post: (n) => void centre.post(n),
      retract: (key) => void centre.retract(key),
      shell,
      action,
      questions,
    });
    const bodies = () => centre.list().map((i) => i.body);
    try {
      const first = shell.request({ command: 'rm -rf build', sessionId: 's1' });
      const second = shell.request({ command: 'make clean', sessionId: 's1' });
      await flush();
      expect(bodies()).toEqual(['rm -rf build', 'kept']);
      await shell.approve();
      await expect(first).resolves.toBe(true);
      await flush();
      // The answered one is gone; the request that waited behind it now shows instead.
      expect(bodies()).toEqual(['make clean', 'kept']);
      shell.reject();
      await expect(second).resolves.toBe(false);

      const withdrawn = new AbortController();
      void action.request({ title: 'Send the mail', sessionId: 's2' }, withdrawn.signal);
      const asked = questions.ask(
        [{ question: 'Which branch?', options: [{ label: 'main' }], multiSelect: false }],
        undefined,
        { sessionId: 's3', toolId: 't1' },
      );
      await flush();
      expect(new Set(bodies())).toEqual(new Set(['Send the mail', 'Which branch?', 'kept']));
      withdrawn.abort();
      questions.answer({ 'Which branch?': 'main' });
      await asked;
      await flush();
      expect(bodies()).toEqual(['kept']);
    } finally {
      uninstall();
    }
  });
});

describe('notifications of a controlled computer', () => {
  it('names the computer in its prompts and posts a re-sent request once', async () => {
    const s = (current = setup());
    const shell = new ApprovalQueue<unknown>({ idPrefix: 'remote-shell' });
    const computer = desk({ deviceName: '', shell });
    s.control(computer);
    const prompt = { requestId: 'r-1', cid: 'c9', payload: { command: 'make deploy' }, remote: true };
    void shell.request(prompt, undefined, { force: true });
    await flush();
    shell.reject();
    // The executor shows the same request again after the link came back.
    void shell.request(prompt, undefined, { force: true });
    await flush();
    expect(s.posted).toEqual([
      expect.objectContaining({
        kind: 'approval.shell',
        title: 'A command is waiting for your approval on Executor',
        body: 'make deploy',
        target: { sessionId: 'c9', deviceId: 'desk-1' },
      }),
    ]);
  });

  it('posts going offline and coming back, with the turns still running there', () => {
    const s = (current = setup());
    s.control(desk());
    s.control(desk({ peerOnline: false, running: 2 }));
    s.control(desk({ peerOnline: false, running: 2 }));
    s.control(desk({ peerOnline: true }));
    s.control(desk({ peerOnline: false }));
    // Leaving, then another computer that starts offline: no change of the same link to report.
    s.control(undefined);
    s.control(desk({ deviceId: 'lab-1', deviceName: 'Lab', peerOnline: false }));
    expect(s.posted.map((n) => [n.kind, n.title, n.body, n.target?.route])).toEqual([
      ['peer.offline', 'Desk went offline', '2 conversations are still running there', '/notifications'],
      ['peer.online', 'Desk is back online', undefined, '/notifications'],
      ['peer.offline', 'Desk went offline', 'Nothing was running there', '/notifications'],
    ]);
  });

  it.each([
    {
      notice: { id: 'n1', kind: 'control-replaced', deviceName: 'Desk' },
      kind: 'control.replaced',
      title: 'Another device took over Desk',
    },
    {
      notice: { id: 'n2', kind: 'control-revoked', deviceName: 'Desk' },
      kind: 'control.revoked',
      title: "Desk ended this device's control",
    },
    {
      notice: { id: 'n3', kind: 'control-revoked', deviceName: '', blocked: true },
      kind: 'control.revoked',
      title: 'Executor blocked this device',
    },
    {
      notice: { id: 'n4', kind: 'executor-recovered', deviceName: 'Lab' },
      kind: 'executor.recovered',
      title: 'Lab restarted and recovered its conversations',
    },
  ] as const)('a "$notice.kind" notice becomes "$kind" once', ({ notice, kind, title }) => {
    const s = (current = setup());
    s.notice(notice);
    s.notice({ id: 'other', kind: 'executor-recovered', deviceName: 'X' });
    expect(s.posted[0]).toMatchObject({ kind, title });
    expect(s.posted.filter((n) => n.kind === kind && n.title === title)).toHaveLength(1);
  });

  it('stops posting once uninstalled', async () => {
    const s = setup();
    s.uninstall();
    void s.shell.request({ command: 'ls' });
    s.update('3.0.0');
    await flush();
    expect(s.posted).toEqual([]);
  });
});
