import { act, render, screen } from '@testing-library/react';
import { createRoute, RouterProvider } from '@tanstack/react-router';
import { getRouter, registerRoutes, rootRoute } from '../router';
import { parseHooksSearch } from './hookEditorModel';
import { HooksRoute } from './HooksRoute';
import { ServicesProvider } from '../../view/services/ServicesProvider';
import { viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';

// The page's state in the address: `tab`, `hook` and `edit`. A hook engine with no runs and no
// files here, so the page loads an empty configuration.

registerRoutes(
  createRoute({
    getParentRoute: () => rootRoute,
    path: '/hooks',
    validateSearch: parseHooksSearch,
    component: HooksRoute,
  }),
);

beforeEach(() => {
  window.scrollTo = (() => undefined) as typeof window.scrollTo;
});

async function open(search: Record<string, string>) {
  const router = getRouter();
  render(
    <ServicesProvider services={viewServicesOver()}>
      <RouterProvider router={router} />
    </ServicesProvider>,
  );
  await act(async () => {
    await router.navigate({ to: '/hooks', search: search as never });
  });
  await screen.findByTestId('hooks-page');
  return router;
}

test('edit=new opens the editor; closing it leaves the address', async () => {
  const router = await open({ edit: 'new' });
  expect(await screen.findByTestId('hook-editor')).toBeTruthy();
  await act(async () => {
    screen.getByRole('button', { name: 'Cancel' }).click();
  });
  await vi.waitFor(() => expect(router.state.location.search).toEqual({}));
  expect(screen.queryByTestId('hook-editor')).toBeNull();
});

test('a hook or edit naming no loaded hook is dropped once loaded; the tab stays', async () => {
  const router = await open({ tab: 'logs', hook: 'user-Stop-gone', edit: 'project-PreToolUse-gone' });
  await vi.waitFor(() => expect(router.state.location.search).toEqual({ tab: 'logs' }));
  expect(screen.getByText('No hook runs yet.')).toBeTruthy();
  expect(screen.queryByTestId('hook-editor')).toBeNull();
  expect(screen.queryByTestId('hook-detail')).toBeNull();
});
