import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ApprovalQueue } from '../../agent/approvals/queue';
import { QuestionQueue } from '../../agent/approvals/questions';
import { AgentsDocuments } from '../../agent/agents/agentsPersistence';
import { createAgentsStore } from '../../agent/agents/agentsStore';
import { SessionMeta } from '../../agent/workspaces/sessionMeta';
import { i18n } from '../../core/i18n/i18n';
import { ServicesProvider } from '../../view/services/ServicesProvider';
import { memoryDoc, newStore, viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import { agentServicesOf } from '../../boot/shellServices';
import type { SessionListItem } from './listModel';
import { SessionRow } from './SessionRow';
import { compactTime, relativeTime } from './sessionTimes';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

// The marks of a session row beside its title, and the list's time texts.

const item = (over: Partial<SessionListItem> = {}): SessionListItem => ({
  id: 's1',
  name: 'Release notes',
  favorite: false,
  updatedAt: Date.now() - 5 * 60_000,
  localRuntime: false,
  lastRunStatus: 'done',
  running: false,
  archived: false,
  tagIds: [],
  ...over,
});

interface RowOptions {
  busy?: boolean;
  active?: boolean;
  rowStyle?: 'full' | 'compact' | 'codex';
  showRowPin?: boolean;
  workspaceName?: string;
  unseen?: boolean;
}

async function renderRow(session: SessionListItem, props: RowOptions = {}) {
  const meta = new SessionMeta(memoryDoc());
  await meta.ready();
  if (props.unseen) await meta.markSessionUnseen(session.id);
  return render(
    <ServicesProvider services={shellRoot.over({ ...viewServicesOver(newStore()), sessionMeta: meta })}>
      <SessionRow
        session={session}
        active={props.active ?? false}
        busy={props.busy ?? false}
        rowStyle={props.rowStyle ?? 'full'}
        showRowPin={props.showRowPin ?? false}
        {...(props.workspaceName !== undefined ? { workspaceName: props.workspaceName } : {})}
        onOpen={() => undefined}
        onDeleted={() => undefined}
      />
    </ServicesProvider>,
  );
}

beforeAll(async () => {
  await i18n.changeLanguage('en-US');
});
afterEach(() => {
  cleanup();
  shellRoot.reset();
});

describe('session row marks', () => {
  it('a pinned local-runtime row bound to an agent shows the pin, the machine and the agent, in that order', async () => {
    const docs = {
      value: undefined as unknown,
      load: async () => docs.value,
      save: async (d: unknown) => void (docs.value = d),
    };
    const store = createAgentsStore(new AgentsDocuments(docs), () => 5);
    await store.getState().load();
    const agent = await store
      .getState()
      .create({ name: 'Release helper', systemPrompt: 'x', icon: 'Rocket', color: 'ok' });
    await store.getState().bind('s1', agent.id);
    shellRoot.install({ agents: agentServicesOf(store) });
    await renderRow(item({ pinnedAt: 1, localRuntime: true }));
    const row = screen.getByTestId('session-row-s1');
    const marks = [...row.querySelectorAll('[data-testid^="session-"]')].map((e) => e.getAttribute('data-testid'));
    expect(marks).toEqual(['session-pin-s1', 'session-runtime-s1', 'session-agent-s1', 'session-menu-s1']);
    expect(screen.getByTestId('session-runtime-s1').getAttribute('title')).toBe(
      'Local Runtime session: tools run on this machine and output lands in the workspace',
    );
    expect(screen.getByTestId('session-agent-s1').querySelector('[data-tone]')?.getAttribute('data-tone')).toBe('ok');
    expect(row.getAttribute('title')).toBe('Release notes\nLast active: 5 minutes ago');
  });

  it('the compact row shows none of the leading marks and keeps its spinner', async () => {
    await renderRow(item({ pinnedAt: 1, localRuntime: true }), { rowStyle: 'compact', busy: true });
    expect(screen.queryByTestId('session-pin-s1')).toBeNull();
    expect(screen.queryByTestId('session-runtime-s1')).toBeNull();
    expect(screen.queryByTestId('session-running-s1')).toBeNull();
    expect(screen.getByRole('status', { name: 'Running' })).toBeTruthy();
    expect(screen.getByTestId('session-row-s1').getAttribute('title')).toMatch(/^Release notes\nRunning\nLast active/);
  });

  it('a busy full row pulses "Running in the background" in place of the interrupted dot', async () => {
    const { unmount } = await renderRow(item({ lastRunStatus: 'interrupted' }), { busy: true });
    expect(screen.getByTestId('session-running-s1').getAttribute('title')).toBe('Running in the background');
    expect(screen.queryByTestId('session-interrupted-s1')).toBeNull();
    unmount();
    await renderRow(item({ lastRunStatus: 'interrupted' }));
    expect(screen.queryByTestId('session-running-s1')).toBeNull();
    expect(screen.getByTestId('session-interrupted-s1').getAttribute('title')).toBe('Last run was interrupted');
  });
});

describe('the codex row', () => {
  const tail = (id: string) =>
    [...screen.getByTestId(`session-row-${id}`).querySelectorAll('[data-testid]')].map((e) =>
      e.getAttribute('data-testid'),
    );
  const everyMark = { pinnedAt: 1, favorite: true, lastRunStatus: 'idle' as const, archived: true };

  test.each<[string, Partial<SessionListItem>, RowOptions, string[]]>([
    [
      'every mark at once, in order, the time last',
      everyMark,
      { showRowPin: true, busy: true, unseen: true },
      [
        'session-pin-s1',
        'session-favorite-s1',
        'session-running-s1',
        'session-unseen-s1',
        'session-draft-s1',
        'session-archived-s1',
        'session-time-s1',
      ],
    ],
    [
      'no pin where the list groups pinned rows apart',
      everyMark,
      { showRowPin: false },
      ['session-favorite-s1', 'session-draft-s1', 'session-archived-s1', 'session-time-s1'],
    ],
    [
      'an interrupted run, unseen, on the active row',
      { lastRunStatus: 'interrupted' },
      { active: true, unseen: true },
      ['session-interrupted-s1', 'session-unseen-s1', 'session-time-s1'],
    ],
    [
      'a running row shows the spinner, not the interrupted mark',
      { lastRunStatus: 'interrupted' },
      { busy: true },
      ['session-running-s1', 'session-time-s1'],
    ],
    ['a plain row: only its time', {}, {}, ['session-time-s1']],
  ])('%s', async (_name, over, options, marks) => {
    await renderRow(item(over), { rowStyle: 'codex', ...options });
    expect(tail('s1')).toEqual(marks);
  });

  it('shows the compact activity time, keeps the menu in the context menu only, and names itself with full-width commas', async () => {
    await renderRow(item({ updatedAt: Date.now() - 42 * 60_000 - 5_000 }), {
      rowStyle: 'codex',
      busy: true,
      workspaceName: 'Website',
    });
    const row = screen.getByTestId('session-row-s1');
    expect(screen.getByTestId('session-time-s1').textContent).toBe('42m');
    expect(screen.getByRole('status', { name: 'Running' })).toBeTruthy();
    expect(row.getAttribute('aria-label')).toBe('Release notes，Website，42 minutes ago，Running');
    expect(screen.queryByTestId('session-menu-s1')).toBeNull();
    fireEvent.contextMenu(row, { clientX: 10, clientY: 10 });
    expect(screen.getByTestId('session-context-menu-s1')).toBeTruthy();
  });

  it('names a row waiting for an answer "Needs your answer", not "Running"', async () => {
    const questions = new QuestionQueue();
    shellRoot.install({
      approvals: {
        shell: new ApprovalQueue({ idPrefix: 'shell' }),
        actions: new ApprovalQueue({ idPrefix: 'action' }),
        questions,
      } as never,
    });
    void questions.ask([{ question: 'Deploy?', options: [{ label: 'Yes' }], multiSelect: false }], undefined, {
      sessionId: 's1',
      toolId: 'tool-1',
    });
    await renderRow(item({ updatedAt: Date.now() - 5 * 60_000 }), { rowStyle: 'codex', busy: true });
    expect(tail('s1')).toEqual(['session-awaiting-answer', 'session-time-s1']);
    expect(screen.getByTestId('session-row-s1').getAttribute('aria-label')).toBe(
      'Release notes，5 minutes ago，Needs your answer',
    );
    expect(screen.getByTestId('session-time-s1').textContent).toBe('5m');
  });
});

describe('session list times', () => {
  // Wednesday 10 June 2026, 15:30 local time.
  const now = new Date(2026, 5, 10, 15, 30).getTime();
  const at = (...parts: number[]) => new Date(parts[0]!, parts[1]!, parts[2]!, parts[3] ?? 0, parts[4] ?? 0).getTime();
  test.each([
    ['30 seconds ago', now - 30_000, 'Just now', 'Just now'],
    ['1 minute ago', now - 60_000, '1 minute ago', '1m'],
    ['59 minutes ago', now - 59 * 60_000, '59 minutes ago', '59m'],
    ['this morning', at(2026, 5, 10, 6, 0), '9 hours ago', '9h'],
    ['23:59 yesterday', at(2026, 5, 9, 23, 59), '15 hours ago', 'Yesterday'],
    ['3 days ago', at(2026, 5, 7, 18, 0), '2 days ago', '3d'],
    ['29 days ago', now - 29 * 86_400_000, '29 days ago', 'May 12'],
    ['last year', at(2025, 11, 24, 12, 0), '12/24/25', 'Dec 24, 25'],
    ['in the future', now + 60_000, 'Just now', 'Just now'],
  ])('%s', (_name, ts, relative, compact) => {
    expect(relativeTime(ts, now)).toBe(relative);
    expect(compactTime(ts, now)).toBe(compact);
  });

  it('no time gives no text', () => {
    expect([relativeTime(undefined, now), compactTime(undefined, now)]).toEqual(['', '']);
  });
});
