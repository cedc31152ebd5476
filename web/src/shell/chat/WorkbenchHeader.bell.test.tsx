import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { createRoute, RouterProvider } from '@tanstack/react-router';
import type { NotificationCentre } from '../../agent/notify/notificationCentre';
import type { NotificationRuntime } from '../../agent/notify/notifyRuntime';
import { testNotificationRuntime } from '../../agent/notify/testing/runtime';
import { ServicesProvider } from '../../view/services/ServicesProvider';
import { viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import { getRouter, registerRoutes, rootRoute } from '../router';
import { WorkbenchHeader } from './WorkbenchHeader';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

// The header's bell: present where the sidebar's bell cannot be seen, and it lists the centre.

let props = { variant: 'codex' as 'codex' | 'workbench', sidebarHidden: false };

registerRoutes(
  createRoute({
    getParentRoute: () => rootRoute,
    path: '/',
    component: () => (
      <WorkbenchHeader
        sessionId={undefined}
        row={undefined}
        workspace={null}
        sidebarHidden={props.sidebarHidden}
        onExpandSidebar={() => undefined}
        variant={props.variant}
      />
    ),
  }),
);

let centre: NotificationCentre;
let notifications: NotificationRuntime;

beforeEach(async () => {
  window.scrollTo = (() => undefined) as typeof window.scrollTo;
  // Not looking at the app, so a finished turn is recorded unread.
  ({ centre, runtime: notifications } = testNotificationRuntime({ visible: false, route: '/elsewhere' }));
  await centre.hydrate();
});

async function header() {
  const router = getRouter();
  render(
    <ServicesProvider services={shellRoot.over(viewServicesOver(undefined, { notifications }))}>
      <RouterProvider router={router} />
    </ServicesProvider>,
  );
  await act(async () => {
    await router.navigate({ to: '/' });
  });
  return screen.findByTestId('chat-header');
}

test.each([
  { variant: 'codex' as const, sidebarHidden: false, bell: false },
  { variant: 'codex' as const, sidebarHidden: true, bell: true },
  { variant: 'workbench' as const, sidebarHidden: false, bell: true },
])('$variant header, sidebar hidden $sidebarHidden: bell $bell', async ({ variant, sidebarHidden, bell }) => {
  props = { variant, sidebarHidden };
  const bar = await header();
  expect(within(bar).queryByTestId('notification-bell') !== null).toBe(bell);
});

test('the header bell shows the unread dot and opens the list aligned to its right edge', async () => {
  props = { variant: 'workbench', sidebarHidden: false };
  const bar = await header();
  const bell = within(bar).getByTestId('notification-bell');
  expect(bell.getAttribute('aria-label')).toBe('Notifications');
  await act(async () => {
    centre.post({ kind: 'turn.done', title: 'Answer ready', target: { sessionId: 's1' } });
  });
  expect(within(bar).getByTestId('notification-bell').getAttribute('aria-label')).toBe('Notifications: 1 unread');
  expect(within(bar).getByTestId('notification-bell-dot').dataset.tone).toBe('brand');
  fireEvent.click(within(bar).getByTestId('notification-bell'));
  const popover = within(bar).getByTestId('notification-popover');
  expect(popover.dataset.align).toBe('end');
  expect(within(popover).getByText('Answer ready')).toBeTruthy();
});
