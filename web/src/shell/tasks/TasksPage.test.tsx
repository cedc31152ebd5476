import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { SchedulerEngine } from '../../agent/scheduler/schedulerEngine';
import { installSchedulerRuntime } from '../../agent/scheduler/schedulerRuntime';
import type { SchedulerDoc } from '../../agent/scheduler/schedulerTypes';
import { TasksPage } from './TasksPage';

const layout = vi.hoisted(() => ({ formFactor: 'desktop' as 'desktop' | 'phone', width: 800 }));
vi.mock('../../view/hooks/useFormFactor', () => ({
  useFormFactor: () => layout.formFactor,
  useIsPhone: () => layout.formFactor === 'phone',
}));
vi.mock('../../view/hooks/useElementWidth', () => ({ useElementWidth: () => layout.width }));

let engine: SchedulerEngine;
let saved: SchedulerDoc | undefined;

beforeEach(() => {
  layout.formFactor = 'desktop';
  layout.width = 800;
  saved = undefined;
  engine = new SchedulerEngine({
    store: { load: async () => structuredClone(saved), save: async (doc) => void (saved = structuredClone(doc)) },
  });
  installSchedulerRuntime({ engine, initialize: async () => undefined });
});
afterEach(() => {
  engine.stop();
  installSchedulerRuntime(null);
});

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
