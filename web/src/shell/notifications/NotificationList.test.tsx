import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  RouterProvider,
} from '@tanstack/react-router';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import type { NotificationCentre } from '../../agent/notify/notificationCentre';
import type { NotificationRuntime } from '../../agent/notify/notifyRuntime';
import { testNotificationRuntime } from '../../agent/notify/testing/runtime';
import { ServicesProvider } from '../../view/services/ServicesProvider';
import { viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import type { NotificationItem } from '../../agent/notify/notificationTypes';
import { NotificationBell, NotificationList, relativeTime } from './NotificationList';
import { NotificationsPage } from './NotificationsPage';

const NOW = Date.now();

let notifications: NotificationRuntime;

function item(n: number, over: Partial<NotificationItem> = {}): NotificationItem {
  return {
    id: `n${n}`,
    kind: 'turn.done',
    category: 'result',
    at: NOW - n * 60_000,
    title: `Turn ${n} finished`,
    target: { sessionId: `s${n}` },
    origin: {},
    read: false,
    ...over,
  };
}

/** Renders inside a router, so opening an item's target can be seen in the location. */
async function inRouter(node: ReactNode) {
  const root = createRootRoute({ component: () => <Outlet /> });
  const home = createRoute({ getParentRoute: () => root, path: '/', component: () => <>{node}</> });
  const chat = createRoute({ getParentRoute: () => root, path: '/chat/$id', component: () => <p>chat page</p> });
  const router = createRouter({
    routeTree: root.addChildren([home, chat]),
    history: createMemoryHistory({ initialEntries: ['/'] }),
  });
  render(
    <ServicesProvider services={viewServicesOver(undefined, { notifications })}>
      <RouterProvider router={router} />
    </ServicesProvider>,
  );
  await act(async () => router.load());
  return router;
}

let centre: NotificationCentre;
beforeEach(async () => {
  ({ centre, runtime: notifications } = testNotificationRuntime({ now: () => NOW }));
  await centre.hydrate();
});

test('a list limited to 50 of 60 items says so and shows 50; the unread count covers all', async () => {
  for (let n = 60; n >= 1; n--) centre.upsert(item(n));
  await inRouter(<NotificationList limit={50} />);
  expect(screen.getByTestId('notification-summary').textContent).toBe('60 unread · latest 50');
  expect(within(screen.getByTestId('notification-list')).getAllByRole('button')).toHaveLength(50);
});

test('pressing an item marks it read, opens its conversation and reports the opening', async () => {
  centre.upsert(
    item(2, {
      category: 'attention',
      kind: 'approval.needed',
      body: 'Run rm -rf build?',
      origin: { deviceName: 'desk' },
    }),
  );
  centre.upsert(item(1));
  let opened = 0;
  const router = await inRouter(<NotificationList onOpened={() => (opened += 1)} />);
  const row = screen.getByTestId('notification-n2');
  expect(row.textContent).toContain('Run rm -rf build?');
  expect(row.textContent).toContain(`Needs your action · desk · ${relativeTime(NOW - 120_000, Date.now(), 'en-US')}`);
  expect(within(row).getByRole('img', { name: 'Unread' })).toBeTruthy();
  await act(async () => fireEvent.click(row));
  expect(opened).toBe(1);
  expect(router.state.location.pathname).toBe('/chat/s2');
  expect(centre.list().find((i) => i.id === 'n2')?.read).toBe(true);
  expect(centre.list().find((i) => i.id === 'n1')?.read).toBe(false);
});

test('"Mark all as read" and "Clear" act on the whole centre; an empty list says so', async () => {
  centre.upsert(item(1));
  await inRouter(<NotificationList />);
  await act(async () => fireEvent.click(screen.getByTestId('notification-mark-all')));
  expect(screen.getByTestId('notification-summary').textContent).toBe('All caught up');
  expect((screen.getByTestId('notification-mark-all') as HTMLButtonElement).disabled).toBe(true);
  await act(async () => fireEvent.click(screen.getByTestId('notification-clear')));
  expect(screen.queryByTestId('notification-list')).toBeNull();
  expect(screen.getByText('No notifications yet')).toBeTruthy();
});

describe('the bell', () => {
  test.each([
    ['no unread items', [item(1, { read: true })], 'Notifications', 'Notifications', null],
    ['one unread result', [item(1)], 'Notifications: 1 unread', '1 unread notification', 'brand'],
    [
      'unread items awaiting an answer',
      [item(1), item(2, { category: 'attention' })],
      'Notifications: 2 unread',
      '2 unread notifications',
      'attention',
    ],
  ])('%s', async (_name, items, label, tooltip, tone) => {
    for (const i of items) centre.upsert(i);
    await inRouter(<NotificationBell variant="compact" />);
    const bell = screen.getByTestId('notification-bell');
    expect(bell.getAttribute('aria-label')).toBe(label);
    expect(bell.getAttribute('title')).toBe(tooltip);
    expect(screen.queryByTestId('notification-bell-dot')?.getAttribute('data-tone') ?? null).toBe(tone);
  });

  test('opens the latest notifications; opening one closes the popover', async () => {
    centre.upsert(item(1));
    const router = await inRouter(<NotificationBell />);
    fireEvent.click(screen.getByTestId('notification-bell'));
    const popover = screen.getByTestId('notification-popover');
    await act(async () => fireEvent.click(within(popover).getByTestId('notification-n1')));
    expect(screen.queryByTestId('notification-popover')).toBeNull();
    expect(router.state.location.pathname).toBe('/chat/s1');
    expect(centre.unreadCount()).toBe(0);
  });

  test('a new item shows on the bell while it is on screen', async () => {
    await inRouter(<NotificationBell />);
    expect(screen.queryByTestId('notification-bell-dot')).toBeNull();
    act(() => centre.upsert(item(1)));
    expect(screen.getByTestId('notification-bell-dot')).toBeTruthy();
  });
});

test('the page lists every item at full size', async () => {
  for (let n = 60; n >= 1; n--) centre.upsert(item(n));
  await inRouter(<NotificationsPage />);
  expect(screen.getByTestId('notification-summary').textContent).toBe('60 unread');
  expect(within(screen.getByTestId('notification-list')).getAllByRole('button')).toHaveLength(60);
});
