import { act, fireEvent, screen, within } from '@testing-library/react';
import { createRoute } from '@tanstack/react-router';
import type { NotificationCentre } from '../../agent/notify/notificationCentre';
import type { NotificationRuntime } from '../../agent/notify/notifyRuntime';
import { testNotificationRuntime } from '../../agent/notify/testing/runtime';
import { SchedulerEngine } from '../../agent/scheduler/schedulerEngine';
import type { TaskOutcome } from '../../agent/scheduler/schedulerTypes';
import { getRouter, registerRoutes, rootRoute } from '../router';
import { RouterProvider } from '@tanstack/react-router';
import { render } from '@testing-library/react';
import { useUiStore } from '../../view/hooks/useUiStore';
import { WorkbenchSidebar } from './WorkbenchSidebar';
import { ServicesProvider } from '../../view/services/ServicesProvider';
import { memoryHooks, memoryScheduler, viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import { updateStore } from '../../core/update/updateStore';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

// The sidebar's brand row bell and the Tasks row's count of running scheduled tasks.

registerRoutes(
  createRoute({
    getParentRoute: () => rootRoute,
    path: '/',
    component: () => <WorkbenchSidebar onToggleSidebar={() => undefined} />,
  }),
  createRoute({ getParentRoute: () => rootRoute, path: '/tasks', component: () => <p>tasks page</p> }),
  createRoute({ getParentRoute: () => rootRoute, path: '/hooks', component: () => <p>hooks page</p> }),
);

let engine: SchedulerEngine;
let centre: NotificationCentre;
let notifications: NotificationRuntime;
let hooks: ReturnType<typeof memoryHooks>;

beforeEach(async () => {
  hooks = memoryHooks();
  window.scrollTo = (() => undefined) as typeof window.scrollTo;
  engine = new SchedulerEngine({ store: { load: async () => undefined, save: async () => undefined } });
  ({ centre, runtime: notifications } = testNotificationRuntime());
  await centre.hydrate();
});
afterEach(() => {
  engine.stop();
});

async function sidebar() {
  const router = getRouter();
  render(
    <ServicesProvider
      services={shellRoot.over(
        viewServicesOver(undefined, { scheduler: memoryScheduler(engine), notifications, hooks }),
      )}
    >
      <RouterProvider router={router} />
    </ServicesProvider>,
  );
  await act(async () => {
    await router.navigate({ to: '/' });
  });
  return screen.findByTestId('codex-sidebar');
}

test('the Tasks row counts running scheduled tasks and names them in its hint', async () => {
  const finish: ((outcome: TaskOutcome) => void)[] = [];
  engine.setRunCallback(() => new Promise<TaskOutcome>((resolve) => finish.push(resolve)));
  const a = await engine.createTask({ name: 'A', prompt: 'a', intervalMs: 3_600_000, intervalText: '1h' });
  const b = await engine.createTask({ name: 'B', prompt: 'b', intervalMs: 3_600_000, intervalText: '1h' });
  const bar = await sidebar();
  const row = within(bar).getByRole('link', { name: 'Navigate: Tasks' });
  expect(within(row).queryByTestId('nav-badge')).toBeNull();
  const runs: Promise<void>[] = [];
  await act(async () => {
    runs.push((await engine.runTaskNow(a.id)).done, (await engine.runTaskNow(b.id)).done);
  });
  expect(row.getAttribute('aria-label')).toBe('2 scheduled tasks are running');
  expect(within(row).getByTestId('nav-badge').textContent).toBe('2');
  await act(async () => {
    finish[0]!({});
    await runs[0];
  });
  expect(row.getAttribute('title')).toBe('1 scheduled task is running');
  await act(async () => {
    finish[1]!({});
    await runs[1];
  });
  expect(within(row).queryByTestId('nav-badge')).toBeNull();
  expect(row.getAttribute('aria-label')).toBe('Navigate: Tasks');
});

test('the brand row carries the bell; it lists a finished turn', async () => {
  const bar = await sidebar();
  act(() => {
    centre.post({ kind: 'turn.done', title: 'Reply ready', target: { sessionId: 's1' } });
  });
  const bell = within(bar).getByTestId('notification-bell');
  expect(bell.getAttribute('aria-label')).toBe('Notifications: 1 unread');
  fireEvent.click(bell);
  expect(within(screen.getByTestId('notification-popover')).getByText('Reply ready')).toBeTruthy();
});

test('the settings button carries a dot while an update is available or ready', async () => {
  const bar = await sidebar();
  const settings = within(bar).getByTestId('nav-settings');
  expect(within(settings).queryByTestId('nav-settings-dot')).toBeNull();
  act(() => updateStore.setState({ stage: { phase: 'ready' } }));
  expect(within(settings).getByTestId('nav-settings-dot')).toBeTruthy();
  act(() => updateStore.setState({ stage: { phase: 'none' } }));
  expect(within(settings).queryByTestId('nav-settings-dot')).toBeNull();
});

test('a project whose hooks changed since they were reviewed marks Hooks, on the group and on the row', async () => {
  const root = '/work/repo-marker';
  hooks.notices.markSeen(root, '{"hooks":{}}');
  useUiStore.getState().setLayoutState('codex', { navExtensionsOpen: false });
  const bar = await sidebar();
  expect(within(bar).queryByTestId('nav-hooks-marker')).toBeNull();

  // A pull brought a new hook; the launch's session start read it.
  act(() => hooks.notices.loaded(root, '{"hooks":{"Stop":[{"command":"true"}]}}'));
  const group = within(bar).getByTestId('codex-nav-extensions');
  expect(within(group).getByTestId('nav-hooks-marker').getAttribute('title')).toBe(
    `The hooks.json of 1 project changed: ${root}`,
  );
  fireEvent.click(group);
  const row = within(bar).getByRole('link', { name: `The hooks.json of 1 project changed: ${root}` });
  expect(row.getAttribute('data-nav')).toBe('/hooks');
  expect(within(row).getByTestId('nav-hooks-marker')).toBeTruthy();

  // Reviewed on the Hooks page: the marker goes.
  act(() => hooks.notices.markSeen(root, '{"hooks":{"Stop":[{"command":"true"}]}}'));
  expect(within(bar).queryByTestId('nav-hooks-marker')).toBeNull();
  expect(within(bar).getByRole('link', { name: 'Navigate: Hooks' })).toBeTruthy();
});
