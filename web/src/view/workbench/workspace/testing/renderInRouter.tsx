/** Test helper: renders a component as the one page of a memory router, so links and navigation work. */
import { act, render } from '@testing-library/react';
import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  RouterProvider,
} from '@tanstack/react-router';
import type { ReactElement } from 'react';
import { ServicesProvider, type ViewServices } from '../../../services/ServicesProvider';

/** With `services`, the page renders inside a `ServicesProvider` over them. */
export async function renderInRouter(ui: () => ReactElement, initialEntry = '/', services?: ViewServices) {
  window.scrollTo = (() => undefined) as typeof window.scrollTo;
  const root = createRootRoute({ component: Outlet });
  const page = createRoute({ getParentRoute: () => root, path: '/', component: ui });
  const other = createRoute({ getParentRoute: () => root, path: '$', component: () => <p>elsewhere</p> });
  const router = createRouter({
    routeTree: root.addChildren([page, other]),
    history: createMemoryHistory({ initialEntries: [initialEntry] }),
  });
  await act(async () => {
    const tree = <RouterProvider router={router} />;
    render(services ? <ServicesProvider services={services}>{tree}</ServicesProvider> : tree);
    await router.load();
  });
  return router;
}
