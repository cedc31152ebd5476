import { act, fireEvent, render as renderBare, screen, within } from '@testing-library/react';
import type { ReactElement, ReactNode } from 'react';
import { SchedulerEngine } from '../../agent/scheduler/schedulerEngine';
import type { SchedulerDoc, TaskRun } from '../../agent/scheduler/schedulerTypes';
import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  RouterProvider,
} from '@tanstack/react-router';
import { getRouter } from '../router';
import { TasksPage, TasksRoutePage } from './TasksPage';
import { type ModelCatalogEntry } from '../services';
import { parseTasksSearch } from './tasksPageModel';
import { ServicesProvider } from '../../view/services/ServicesProvider';
import type { RemoteModeController, RemoteModeSnapshot } from '../../remote/controller';
import { idleRemoteMode } from '../../remote/controller/testing/idleRemoteMode';
import { memoryScheduler, viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

const layout = vi.hoisted(() => ({ formFactor: 'desktop' as 'desktop' | 'phone', width: 800 }));
vi.mock('../../view/hooks/useFormFactor', () => ({
  useFormFactor: () => layout.formFactor,
  useIsPhone: () => layout.formFactor === 'phone',
}));
vi.mock('../../view/hooks/useElementWidth', () => ({ useElementWidth: () => layout.width }));
const toasts = vi.hoisted(() => [] as { tone: string; title: string; description?: string }[]);
vi.mock('../ui/toast', async (actual) => ({
  ...(await actual<typeof import('../ui/toast')>()),
  showToast: (tone: string, title: string, options?: { description?: string }) =>
    toasts.push({ tone, title, ...(options?.description ? { description: options.description } : {}) }),
}));

const opener = vi.hoisted(() => ({ opened: [] as string[], fail: null as string | null }));
vi.mock('../../core/device/openHere', async (actual) => ({
  ...(await actual<typeof import('../../core/device/openHere')>()),
  openPath: async (_files: unknown, path: string) => {
    opener.opened.push(path);
    if (opener.fail) throw new Error(opener.fail);
  },
}));
const remote = { device: null as { deviceId: string; name?: string } | null };

/** Remote mode as the page shows it: this computer, or the device a case says it controls. */
function shownRemoteMode(): RemoteModeController {
  const idle = idleRemoteMode();
  const local = idle.snapshot();
  let cached: { device: unknown; snapshot: RemoteModeSnapshot } | null = null;
  return {
    ...idle,
    snapshot: () => {
      if (!remote.device) return local;
      if (cached?.device !== remote.device)
        cached = {
          device: remote.device,
          snapshot: { ...local, mode: { kind: 'remote', deviceId: remote.device.deviceId, device: remote.device } },
        };
      return cached.snapshot;
    },
  };
}

/** The models the composer offers: the service's group, then a gateway's under its name. */
const CATALOGUE: ModelCatalogEntry[] = [
  { model: 'm1', groupCode: 'default' },
  { model: 'm-large', groupCode: 'pro' },
  { model: 'relay-7', groupCode: 'gw-team', groupName: 'Team relay' },
];

let engine: SchedulerEngine;
let saved: SchedulerDoc | undefined;

beforeEach(() => {
  toasts.length = 0;
  opener.opened.length = 0;
  opener.fail = null;
  remote.device = null;
  layout.formFactor = 'desktop';
  layout.width = 800;
  saved = undefined;
  engine = new SchedulerEngine({
    store: { load: async () => structuredClone(saved), save: async (doc) => void (saved = structuredClone(doc)) },
  });
  shellRoot.install({
    models: {
      list: () => CATALOGUE,
      current: () => ({ model: 'm1', groupCode: 'default' }),
      select: () => undefined,
      subscribe: () => () => undefined,
    },
  });
});
afterEach(() => {
  shellRoot.reset();
  engine.stop();
});

/** Renders inside the page's services, whose scheduler is this test's engine. */
function render(ui: ReactElement) {
  const services = {
    ...viewServicesOver(undefined, { scheduler: memoryScheduler(engine), remoteMode: shownRemoteMode() }),
    shell: shellRoot.shell(),
  };
  return renderBare(ui, {
    wrapper: ({ children }: { children: ReactNode }) => (
      <ServicesProvider services={services}>{children}</ServicesProvider>
    ),
  });
}

async function twoTasks() {
  await engine.createTask({ name: 'Inbox digest', prompt: 'summarise the inbox', clockText: 'daily@08:00' });
  await engine.createTask({
    name: 'Build watch',
    prompt: 'check the build',
    intervalMs: 3_600_000,
    intervalText: '1h',
  });
}

const rows = () => screen.queryAllByTestId('tasks-row').map((row) => row.querySelector('.font-medium')?.textContent);

describe('the Scheduled tasks page', () => {
  test('a task made with the form opens its detail, lists on the way back and pauses from there', async () => {
    render(<TasksPage />);
    expect(await screen.findByText('No scheduled tasks yet')).toBeTruthy();

    fireEvent.click(screen.getByTestId('tasks-new'));
    fireEvent.change(screen.getByTestId('tasks-form-name'), { target: { value: 'Standup notes' } });
    fireEvent.change(screen.getByTestId('tasks-form-prompt'), { target: { value: 'collect yesterday’s commits' } });
    fireEvent.change(screen.getByTestId('tasks-form-every'), { target: { value: '30' } });
    fireEvent.change(screen.getByTestId('tasks-form-unit'), { target: { value: 'm' } });
    fireEvent.click(screen.getByTestId('tasks-form-save'));

    const detail = await screen.findByTestId('tasks-detail');
    expect(within(detail).getByRole('heading', { level: 2 }).textContent).toBe('Standup notes');
    expect(saved?.tasks.map((task) => [task.name, task.prompt, task.intervalMs])).toEqual([
      ['Standup notes', 'collect yesterday’s commits', 30 * 60_000],
    ]);

    fireEvent.click(within(detail).getByText('Pause'));
    await vi.waitFor(() => expect(saved?.tasks[0]?.status).toBe('paused'));
    fireEvent.click(within(screen.getByTestId('tasks-detail')).getByText('← All tasks'));
    expect(rows()).toEqual(['Standup notes']);
    expect(screen.getByTestId('tasks-row').textContent).toContain('Paused');

    fireEvent.click(screen.getByText('Active'));
    expect(rows()).toEqual([]);
    fireEvent.click(screen.getByText('Inactive'));
    expect(rows()).toEqual(['Standup notes']);
  });

  test('a form without a prompt creates nothing and stays open', async () => {
    render(<TasksPage />);
    fireEvent.click(await screen.findByTestId('tasks-new'));
    fireEvent.change(screen.getByTestId('tasks-form-name'), { target: { value: 'Empty' } });
    fireEvent.click(screen.getByTestId('tasks-form-save'));
    await act(async () => engine.settled());
    expect(screen.getByTestId('tasks-form')).toBeTruthy();
    expect(engine.list()).toEqual([]);
  });

  test('"Run now" records the run, shown in the task and under Runs', async () => {
    engine.setRunCallback(async () => ({ summary: 'Three commits, one failed build' }));
    await twoTasks();
    render(<TasksPage />);
    fireEvent.click(await screen.findByText('Inbox digest'));
    fireEvent.click(screen.getByTestId('tasks-run-now'));
    await act(async () => engine.settled());
    await vi.waitFor(() => expect(screen.getAllByTestId('tasks-run')).toHaveLength(1));
    expect(screen.getByTestId('tasks-run').textContent).toContain('Three commits, one failed build');

    fireEvent.click(screen.getByText('← All tasks'));
    fireEvent.click(screen.getByText('Runs'));
    const runs = screen.getAllByTestId('tasks-run');
    expect(runs).toHaveLength(1);
    expect(runs[0]!.closest('ul')?.parentElement?.textContent).toContain('Inbox digest');
  });
});

describe('editing a task on the page', () => {
  test('the edit form shows the task and saves every field through the engine', async () => {
    const created = await engine.createTask({
      name: 'Build watch',
      prompt: 'check the build',
      intervalMs: 3_600_000,
      intervalText: '1h',
      sessionPerRun: true,
      expiresInMs: 86_400_000,
    });
    render(<TasksPage />);
    fireEvent.click(await screen.findByText('Build watch'));
    fireEvent.click(screen.getByTestId('tasks-edit'));
    const form = screen.getByTestId('tasks-form');
    expect(within(form).getByRole('heading', { level: 2 }).textContent).toBe('Edit scheduled task');
    expect((screen.getByTestId('tasks-form-every') as HTMLInputElement).value).toBe('1');
    expect((screen.getByTestId('tasks-form-unit') as HTMLSelectElement).value).toBe('h');
    expect((screen.getByTestId('tasks-form-archive') as HTMLSelectElement).value).toBe('7');
    // A new-per-run task carries no history, and "run once after creating" is for new tasks only.
    expect(screen.queryByTestId('tasks-form-history')).toBeNull();
    expect(screen.queryByTestId('tasks-form-now')).toBeNull();

    fireEvent.change(screen.getByTestId('tasks-form-name'), { target: { value: '' } });
    fireEvent.change(screen.getByTestId('tasks-form-every'), { target: { value: '2' } });
    fireEvent.click(screen.getByTestId('tasks-form-limit'));
    fireEvent.change(screen.getByTestId('tasks-form-window-start'), { target: { value: '22:00' } });
    fireEvent.change(screen.getByTestId('tasks-form-window-end'), { target: { value: '6:00' } });
    fireEvent.click(screen.getByTestId('tasks-form-pin'));
    fireEvent.change(screen.getByTestId('tasks-form-model'), { target: { value: 'pro\u0000m-large' } });
    fireEvent.change(screen.getByTestId('tasks-form-session'), { target: { value: 'perDay' } });
    fireEvent.change(screen.getByTestId('tasks-form-archive'), { target: { value: '30' } });
    fireEvent.change(screen.getByTestId('tasks-form-history'), { target: { value: '3' } });
    fireEvent.change(screen.getByTestId('tasks-form-expiry'), { target: { value: '30' } });
    const before = Date.now();
    fireEvent.click(screen.getByTestId('tasks-form-save'));

    const detail = await screen.findByTestId('tasks-detail');
    // The emptied name falls back to the prompt's first line.
    expect(within(detail).getByRole('heading', { level: 2 }).textContent).toBe('check the build');
    const stored = saved!.tasks[0]!;
    expect(stored).toMatchObject({
      id: created.id,
      prompt: 'check the build',
      intervalMs: 7_200_000,
      intervalText: '2h',
      windowStart: '22:00',
      windowEnd: '06:00',
      model: 'm-large',
      groupCode: 'pro',
      sessionPerDay: true,
      autoArchiveDays: 30,
      maxHistoryRounds: 3,
    });
    expect(stored.name).toBeUndefined();
    expect(stored.sessionPerRun).toBeUndefined();
    // The auto-pause restarts from the save.
    expect(stored.expiresAt! - before).toBeGreaterThanOrEqual(30 * 86_400_000);
    expect(stored.expiresAt! - before).toBeLessThan(30 * 86_400_000 + 5_000);
  });

  test('switching an edited clock task to follow the settings and one shared conversation clears its extras', async () => {
    const created = await engine.createTask({
      name: 'Digest',
      prompt: 'p',
      clockText: 'weekly@mon,fri 09:00',
      model: 'm1',
      groupCode: 'default',
      sessionPerDay: true,
      autoArchiveDays: 3,
      maxHistoryRounds: 2,
    });
    render(<TasksPage />);
    fireEvent.click(await screen.findByText('Digest'));
    fireEvent.click(screen.getByTestId('tasks-edit'));
    expect((screen.getByTestId('tasks-form-times') as HTMLInputElement).value).toBe('09:00');
    fireEvent.change(screen.getByTestId('tasks-form-times'), { target: { value: '09:00,18:30' } });
    fireEvent.click(screen.getByTestId('tasks-form-follow'));
    fireEvent.change(screen.getByTestId('tasks-form-session'), { target: { value: 'same' } });
    fireEvent.change(screen.getByTestId('tasks-form-history'), { target: { value: '' } });
    fireEvent.click(screen.getByTestId('tasks-form-save'));
    await screen.findByTestId('tasks-detail');
    const stored = engine.get(created.id)!;
    expect(stored.clockText).toBe('weekly@mon,fri 09:00,18:30');
    for (const key of ['model', 'groupCode', 'sessionPerDay', 'maxHistoryRounds'] as const)
      expect(stored[key]).toBeUndefined();
    // A shared conversation's archive setting is left as it was.
    expect(stored.autoArchiveDays).toBe(3);
  });

  test.each<[string, Record<string, string>, string]>([
    [
      'equal active hours',
      { 'tasks-form-window-start': '08:00', 'tasks-form-window-end': '08:00' },
      'Active hours need',
    ],
    ['active hours without minutes', { 'tasks-form-window-start': '8' }, 'Active hours need'],
    ['a negative history', { 'tasks-form-history': '-1' }, 'History must be'],
    ['a pinned model left empty', { 'tasks-form-model': '' }, 'Enter the model to pin'],
  ])('a refused edit (%s) keeps the form and the task', async (_, fields, message) => {
    const created = await engine.createTask({
      name: 'Watch',
      prompt: 'p',
      intervalMs: 3_600_000,
      intervalText: '1h',
      model: 'm1',
    });
    const before = structuredClone(engine.get(created.id));
    render(<TasksPage />);
    fireEvent.click(await screen.findByText('Watch'));
    fireEvent.click(screen.getByTestId('tasks-edit'));
    fireEvent.click(screen.getByTestId('tasks-form-limit'));
    for (const [id, value] of Object.entries(fields)) fireEvent.change(screen.getByTestId(id), { target: { value } });
    fireEvent.click(screen.getByTestId('tasks-form-save'));
    await act(async () => engine.settled());
    expect(toasts).toEqual([{ tone: 'danger', title: 'Save failed', description: expect.stringContaining(message) }]);
    expect(screen.getByTestId('tasks-form')).toBeTruthy();
    expect(engine.get(created.id)).toEqual(before);
  });
});

describe('failed runs on the page', () => {
  test('"Recently failed" lists tasks whose newest run failed, and Runs can show only problems', async () => {
    await twoTasks();
    const [digest, build] = engine.list().map((task) => task.id);
    engine.setRunCallback(async (task) => (task.id === build ? { error: 'compiler crashed' } : { summary: 'fine' }));
    await (
      await engine.runTaskNow(digest!)
    ).done;
    await (
      await engine.runTaskNow(build!)
    ).done;
    render(<TasksPage />);
    fireEvent.click(await screen.findByTestId('tasks-tab-failed'));
    expect(rows()).toEqual(['Build watch']);

    fireEvent.click(screen.getByTestId('tasks-tab-runs'));
    expect(screen.getAllByTestId('tasks-run')).toHaveLength(2);
    expect(screen.getByText('Problems only (1)')).toBeTruthy();
    fireEvent.click(screen.getByTestId('tasks-problems-only'));
    expect(screen.getAllByTestId('tasks-run').map((run) => run.textContent)).toEqual([
      expect.stringContaining('compiler crashed'),
    ]);

    // Once the failing task succeeds the tab goes, and a page left on it falls back to All.
    fireEvent.click(screen.getByTestId('tasks-tab-failed'));
    engine.setRunCallback(async () => ({ summary: 'fixed' }));
    await act(async () => (await engine.runTaskNow(build!)).done);
    await vi.waitFor(() => expect(screen.queryByTestId('tasks-tab-failed')).toBeNull());
    expect(rows()).toEqual(['Inbox digest', 'Build watch']);
  });
});

describe('the Scheduled tasks page by layout', () => {
  test.each([
    ['a wide desktop page shows the list and a task side by side', 'desktop', 1200, true],
    ['a desktop page narrower than 1,040 px shows the list alone', 'desktop', 1039, false],
    ['a phone shows the list alone, however wide', 'phone', 1200, false],
  ] as const)('%s', async (_, formFactor, width, split) => {
    layout.formFactor = formFactor;
    layout.width = width;
    await twoTasks();
    render(<TasksPage />);
    await screen.findByText('Build watch');
    expect(screen.queryByTestId('tasks-split') !== null).toBe(split);
    // Side by side the first task is open beside the list; otherwise only the list shows.
    expect(screen.queryByTestId('tasks-detail')?.querySelector('h2')?.textContent).toBe(
      split ? 'Inbox digest' : undefined,
    );
  });

  test('on a phone a task replaces the list, and back returns to it', async () => {
    layout.formFactor = 'phone';
    layout.width = 390;
    await twoTasks();
    render(<TasksPage />);
    expect(
      await screen.findByText('Run a prompt on a timetable. Tasks fire while the app runs on your computer.'),
    ).toBeTruthy();
    fireEvent.click(await screen.findByText('Build watch'));
    expect(screen.queryByTestId('tasks-list')).toBeNull();
    expect(screen.getByTestId('tasks-detail').querySelector('h2')?.textContent).toBe('Build watch');
    fireEvent.click(screen.getByText('← All tasks'));
    expect(rows()).toEqual(['Inbox digest', 'Build watch']);
    expect(screen.queryByTestId('tasks-detail')).toBeNull();
  });

  test('side by side, choosing a task keeps the list, and the form opens beside it', async () => {
    layout.width = 1200;
    await twoTasks();
    render(<TasksPage />);
    fireEvent.click(await screen.findByText('Build watch'));
    const split = screen.getByTestId('tasks-split');
    expect(within(split).getByTestId('tasks-detail').querySelector('h2')?.textContent).toBe('Build watch');
    expect(within(split).queryByText('← All tasks')).toBeNull();
    expect(rows()).toEqual(['Inbox digest', 'Build watch']);
    const chosen = screen.getAllByTestId('tasks-row').map((row) => row.querySelector('button')?.ariaCurrent ?? null);
    expect(chosen).toEqual([null, 'true']);

    fireEvent.click(screen.getByTestId('tasks-new'));
    expect(within(split).getByTestId('tasks-form')).toBeTruthy();
    expect(rows()).toEqual(['Inbox digest', 'Build watch']);
  });
});

describe('the page as routed', () => {
  function routed(url: string) {
    const root = createRootRoute({ component: Outlet });
    const router = createRouter({
      routeTree: root.addChildren([
        createRoute({
          getParentRoute: () => root,
          path: '/tasks',
          validateSearch: parseTasksSearch,
          component: TasksRoutePage,
        }),
      ]),
      history: createMemoryHistory({ initialEntries: [url] }),
    });
    render(<RouterProvider router={router} />);
    return router;
  }

  test.each<[string, (id: string) => string, string, string | null]>([
    ['a task', (id) => `/tasks?task=${id}`, 'tasks-detail', 'Build watch'],
    ['its edit form', (id) => `/tasks?edit=${id}`, 'tasks-form', 'Edit scheduled task'],
    ['the new-task form', () => '/tasks?edit=new', 'tasks-form', 'New scheduled task'],
  ])('the search opens %s', async (_, url, testId, heading) => {
    await twoTasks();
    const build = engine.list()[1]!.id;
    routed(url(build));
    const view = await screen.findByTestId(testId);
    expect(within(view).getByRole('heading', { level: 2 }).textContent).toBe(heading);
  });

  test('opening and editing write the search; an unknown task clears it', async () => {
    await twoTasks();
    const build = engine.list()[1]!.id;
    const router = routed('/tasks');
    fireEvent.click(await screen.findByText('Build watch'));
    await vi.waitFor(() => expect(router.state.location.search).toEqual({ task: build }));
    fireEvent.click(await screen.findByTestId('tasks-edit'));
    await vi.waitFor(() => expect(router.state.location.search).toEqual({ edit: build }));
    fireEvent.click(await screen.findByText('Cancel'));
    await vi.waitFor(() => expect(router.state.location.search).toEqual({ task: build }));

    await act(async () => router.navigate({ to: '/tasks', search: { task: 'task-gone0000' } as never }));
    await vi.waitFor(() => expect(router.state.location.search).toEqual({}));
    expect(await screen.findByTestId('tasks-list')).toBeTruthy();
  });
});

describe('row menus', () => {
  test('the row menu and the right-click menu act on their task', async () => {
    engine.setRunCallback(async () => ({ sessionId: 'sched-x-1', summary: 'ok' }));
    await twoTasks();
    const [digest, build] = engine.list().map((task) => task.id) as [string, string];
    render(<TasksPage />);
    await screen.findByText('Build watch');

    fireEvent.click(screen.getByTestId(`tasks-menu-${build}`));
    expect((screen.getByTestId(`tasks-menu-latest-${build}`) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByTestId(`tasks-menu-toggle-${build}`));
    await vi.waitFor(() => expect(engine.get(build)?.status).toBe('paused'));
    expect(engine.get(digest)?.status).toBe('active');

    const digestRow = screen.getAllByTestId('tasks-row').find((row) => row.dataset.taskId === digest)!;
    fireEvent.contextMenu(digestRow, { clientX: 10, clientY: 10 });
    fireEvent.click(within(screen.getByTestId(`tasks-context-menu-${digest}`)).getByTestId(`tasks-menu-run-${digest}`));
    await act(async () => engine.settled());
    expect(engine.get(digest)?.runs[0]).toMatchObject({ trigger: 'manual', status: 'ok' });
    expect(toasts).toContainEqual({
      tone: 'info',
      title: 'Triggered once',
      description: "The result will appear in the task's runs",
    });

    fireEvent.contextMenu(digestRow, { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByTestId(`tasks-menu-edit-${digest}`));
    expect((screen.getByTestId('tasks-form-name') as HTMLInputElement).value).toBe('Inbox digest');
  });
});

describe('the page while driving another computer', () => {
  test('the controlled computer’s tasks are read again every 5 s', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    onTestFinished(() => void vi.useRealTimers());
    let reads = 0;
    const remoteTask = { ...(await engine.createTask({ name: 'Desk digest', prompt: 'p', clockText: 'daily@08:00' })) };
    await engine.enterRemote({
      doc: async () => {
        reads += 1;
        return { schemaVersion: 1, tasks: [{ ...remoteTask, name: reads > 1 ? 'Desk digest v2' : 'Desk digest' }] };
      },
      op: async () => null,
    });
    render(<TasksPage />);
    expect(await screen.findByText('Desk digest')).toBeTruthy();
    const before = reads;
    await act(async () => vi.advanceTimersByTimeAsync(5_000));
    expect(reads).toBe(before + 1);
    expect(await screen.findByText('Desk digest v2')).toBeTruthy();
  });
});

describe('the detail’s settings', () => {
  test.each<[string, Parameters<SchedulerEngine['createTask']>[0], string[]]>([
    [
      'an interval task in one conversation, overnight, pinned',
      {
        name: 'Night',
        prompt: 'p',
        intervalMs: 7_200_000,
        intervalText: '2h',
        windowStart: '22:00',
        windowEnd: '06:00',
        model: 'm-large',
        groupCode: 'pro',
        maxHistoryRounds: 1,
        expiresInMs: null,
      },
      [
        'Active hoursDaily 22:00–06:00 (next day)',
        'Modelm-large (group pro)',
        'SessionSame conversation',
        'History carriedLast 1 round',
        'Auto-pausenever',
      ],
    ],
    [
      'a clock task with a conversation per run',
      { name: 'Clock', prompt: 'p', clockText: 'daily@08:00', sessionPerRun: true, autoArchiveDays: 3 },
      [
        'FrequencyEvery day at 08:00',
        'ModelFollow current settings',
        'SessionNew per run',
        'ArchivingAfter 3 days idle',
      ],
    ],
  ])('%s', async (_, input, expected) => {
    await engine.createTask(input);
    render(<TasksPage />);
    fireEvent.click(await screen.findByText(input.name!));
    const rows = [...screen.getByTestId('tasks-settings').querySelectorAll('dt')].map(
      (dt) => `${dt.textContent}${dt.nextElementSibling?.textContent}`,
    );
    for (const row of expected) expect(rows).toContain(row);
    // A per-run task carries no history; a shared one is never archived; a clock task has no hours.
    expect(rows.some((row) => row.startsWith('History carried'))).toBe(!input.sessionPerRun);
    expect(rows.some((row) => row.startsWith('Archiving'))).toBe(!!input.sessionPerRun);
    expect(rows.some((row) => row.startsWith('Active hours'))).toBe(!input.clockText);
  });
});

describe('a task’s detail', () => {
  /** A task with `count` finished runs, newest first; the newest wrote two files and cost 1.256 credits. */
  async function taskWithRuns(count: number) {
    const task = await engine.createTask({ name: 'Inbox digest', prompt: 'p', clockText: 'daily@08:00' });
    const base = Date.now() - count * 3_600_000;
    const runs: TaskRun[] = Array.from({ length: count }, (_, i) => ({
      id: `run-${i}`,
      trigger: 'schedule',
      startedAt: base + (count - i) * 60_000,
      finishedAt: base + (count - i) * 60_000 + 5_000,
      status: 'ok',
      summary: `summary ${i}`,
    }));
    runs[0] = { ...runs[0]!, credits: 1.256, files: ['/home/u/reports/digest.md', '/home/u/reports/chart.png'] };
    saved = { schemaVersion: 1, tasks: [{ ...saved!.tasks[0]!, runs }] };
    await engine.reload();
    return task;
  }

  test('shows 5 runs until expanded, each with its credits and output files', async () => {
    await taskWithRuns(7);
    render(<TasksPage />);
    fireEvent.click(await screen.findByText('Inbox digest'));
    expect(screen.getAllByTestId('tasks-run').map((run) => run.textContent?.match(/summary \d/)?.[0])).toEqual([
      'summary 0',
      'summary 1',
      'summary 2',
      'summary 3',
      'summary 4',
    ]);
    const newest = screen.getAllByTestId('tasks-run')[0]!;
    expect(newest.textContent).toContain('1.26 credits');
    expect(within(newest).getByTestId('tasks-run-files').textContent).toBe('Files:digest.mdchart.png');
    expect(screen.getAllByTestId('tasks-run')[1]!.textContent).not.toContain('credit');

    fireEvent.click(screen.getByText('Show all 7'));
    expect(screen.getAllByTestId('tasks-run')).toHaveLength(7);
    fireEvent.click(screen.getByText('Show fewer'));
    expect(screen.getAllByTestId('tasks-run')).toHaveLength(5);
  });

  test.each<[string, string | null, { tone: string; title: string; description?: string }[]]>([
    ['opens an output file by its path', null, []],
    [
      'says so when the file cannot be opened',
      'No such file',
      [{ tone: 'danger', title: "Couldn't open this file", description: 'No such file' }],
    ],
  ])('%s', async (_name, failure, expected) => {
    opener.fail = failure;
    await taskWithRuns(1);
    render(<TasksPage />);
    fireEvent.click(await screen.findByText('Inbox digest'));
    fireEvent.click(screen.getByText('chart.png'));
    await vi.waitFor(() => expect(opener.opened).toEqual(['/home/u/reports/chart.png']));
    await vi.waitFor(() => expect(toasts).toEqual(expected));
  });

  test('shows the totals, unfolds a run’s summary, links its conversation and clamps a long prompt', async () => {
    const prompt = [
      'Read the inbox.',
      'Group the mail by sender.',
      'Skip newsletters.',
      'Flag invoices.',
      'Write it up.',
    ].join('\n');
    await engine.createTask({ name: 'Inbox digest', prompt, clockText: 'daily@08:00' });
    const summary = `${'A long summary line. '.repeat(10)}The end.`;
    const runs: TaskRun[] = [
      {
        id: 'r2',
        trigger: 'schedule',
        startedAt: Date.now() - 60_000,
        finishedAt: Date.now() - 50_000,
        status: 'ok',
        summary,
        sessionId: 'conv-7',
        credits: 3,
      },
      {
        id: 'r1',
        trigger: 'schedule',
        startedAt: Date.now() - 120_000,
        finishedAt: Date.now() - 110_000,
        status: 'error',
        error: 'upstream 503',
      },
    ];
    saved = { schemaVersion: 1, tasks: [{ ...saved!.tasks[0]!, runs }] };
    await engine.reload();
    const navigate = vi.spyOn(getRouter(), 'navigate').mockResolvedValue(undefined);
    render(<TasksPage />);
    fireEvent.click(await screen.findByText('Inbox digest'));
    expect(screen.getByTestId('tasks-totals').textContent).toBe('2 runs · 50% succeeded · 3 credits');
    const [newest, older] = screen.getAllByTestId('tasks-run');
    const line = within(newest!).getByTestId('tasks-run-summary');
    expect(line.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(line);
    expect(line.getAttribute('aria-expanded')).toBe('true');
    expect(within(older!).queryByTestId('tasks-run-conversation')).toBeNull();
    fireEvent.click(within(newest!).getByTestId('tasks-run-conversation'));
    expect(navigate).toHaveBeenCalledWith({ to: '/chat/$sessionId', params: { sessionId: 'conv-7' } });
    const shown = screen.getByTestId('tasks-prompt');
    expect(shown.dataset.clamped).toBe('true');
    fireEvent.click(screen.getByText('Show the whole prompt'));
    expect(shown.dataset.clamped).toBeUndefined();
    navigate.mockRestore();
  });

  test('"Run now" stays busy for 600 ms after a click, then is free again', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    onTestFinished(() => void vi.useRealTimers());
    engine.setRunCallback(async () => ({ summary: 'done' }));
    await twoTasks();
    render(<TasksPage />);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    fireEvent.click(screen.getByText('Inbox digest'));
    const button = screen.getByTestId('tasks-run-now') as HTMLButtonElement;
    fireEvent.click(button);
    await act(async () => engine.settled());
    expect(button.disabled).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(599));
    expect(button.disabled).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(button.disabled).toBe(false);
    expect(saved?.tasks.find((task) => task.name === 'Inbox digest')?.runs).toHaveLength(1);
  });
});

describe('the header while driving another computer', () => {
  test('names the device, describes its tasks and counts the runs going on there', async () => {
    const mine = await engine.createTask({ name: 'Local digest', prompt: 'p', clockText: 'daily@08:00' });
    const running: TaskRun = { id: 'run-r', trigger: 'schedule', startedAt: Date.now() - 1_000, status: 'running' };
    const finished: TaskRun = { ...running, id: 'run-f', status: 'ok', finishedAt: Date.now() };
    const there = (id: string, name: string, runs: TaskRun[]) => ({ ...structuredClone(mine), id, name, runs });
    await engine.enterRemote({
      doc: async () => ({
        schemaVersion: 1,
        tasks: [
          there('t-a', 'Desk digest', [running]),
          there('t-b', 'Desk backup', [finished]),
          there('t-c', 'Desk idle', []),
        ],
      }),
      op: async () => null,
    });
    remote.device = { deviceId: 'desk-1', name: 'Studio desktop' };
    render(<TasksPage />);
    await screen.findByText('Desk digest');
    expect(screen.getByTestId('tasks-device').textContent).toBe('On Studio desktop');
    expect(screen.getByText(/^The tasks of Studio desktop: they run on that computer/)).toBeTruthy();
    expect(screen.getByTestId('tasks-running').textContent).toBe('1 running');
  });

  test('on this computer there is no device chip and the badge counts its own runs', async () => {
    let finish!: () => void;
    engine.setRunCallback(() => new Promise((resolve) => (finish = () => resolve({}))));
    await twoTasks();
    render(<TasksPage />);
    await screen.findByText('Inbox digest');
    expect(screen.queryByTestId('tasks-device')).toBeNull();
    expect(screen.queryByTestId('tasks-running')).toBeNull();
    await act(async () => void (await engine.runTaskNow(saved!.tasks[0]!.id)));
    expect(screen.getByTestId('tasks-running').textContent).toBe('1 running');
    await act(async () => {
      finish();
      await engine.settled();
    });
    expect(screen.queryByTestId('tasks-running')).toBeNull();
  });
});

describe('the form’s model picker', () => {
  const options = () =>
    [...(screen.getByTestId('tasks-form-model') as HTMLSelectElement).options].map((o) => o.textContent);

  test('offers the composer’s models and pins the one picked, with its group', async () => {
    render(<TasksPage />);
    fireEvent.click(await screen.findByTestId('tasks-new'));
    fireEvent.click(screen.getByTestId('tasks-form-pin'));
    expect(options()).toEqual(['Choose a model', 'm1', 'm-large', 'relay-7']);
    expect(screen.getByTestId('tasks-form-model').querySelector('optgroup')?.getAttribute('label')).toBe('Team relay');
    fireEvent.change(screen.getByTestId('tasks-form-name'), { target: { value: 'Relay check' } });
    fireEvent.change(screen.getByTestId('tasks-form-prompt'), { target: { value: 'p' } });
    fireEvent.change(screen.getByTestId('tasks-form-model'), { target: { value: 'gw-team\u0000relay-7' } });
    fireEvent.click(screen.getByTestId('tasks-form-save'));
    await screen.findByTestId('tasks-detail');
    expect(saved?.tasks[0]).toMatchObject({ name: 'Relay check', model: 'relay-7', groupCode: 'gw-team' });
  });

  test('a pinned model the catalogue no longer lists stays shown and is kept by a save', async () => {
    const created = await engine.createTask({
      name: 'Old pin',
      prompt: 'p',
      intervalMs: 3_600_000,
      intervalText: '1h',
      model: 'm-retired',
      groupCode: 'legacy',
    });
    render(<TasksPage />);
    fireEvent.click(await screen.findByText('Old pin'));
    fireEvent.click(screen.getByTestId('tasks-edit'));
    expect((screen.getByTestId('tasks-form-model') as HTMLSelectElement).value).toBe('legacy\u0000m-retired');
    expect(options()).toEqual(['Choose a model', 'm-retired (legacy)', 'm1', 'm-large', 'relay-7']);
    fireEvent.click(screen.getByTestId('tasks-form-save'));
    await screen.findByTestId('tasks-detail');
    expect(engine.get(created.id)).toMatchObject({ model: 'm-retired', groupCode: 'legacy' });
  });
});
