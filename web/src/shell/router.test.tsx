import { createRoute, RouterProvider } from '@tanstack/react-router';
import { Profiler } from 'react';
import { createRoot } from 'react-dom/client';
import { ServicesProvider } from '../view/services/ServicesProvider';
import { viewServicesOver } from '../view/workbench/workspace/testing/panelFixtures';
import { getRouter, onRouterRebuilt, registerRoutes, registeredRoutes, rootRoute, startRouterLoad } from './router';

describe('route registration', () => {
  test('routes registered after the router exists rebuild it and can be navigated to', async () => {
    const Settings = () => null;
    const first = getRouter();
    const rebuilt: unknown[] = [];
    const off = onRouterRebuilt((r) => rebuilt.push(r));
    const route = createRoute({ getParentRoute: () => rootRoute, path: '/settings', component: Settings });
    registerRoutes(route);
    registerRoutes(route);
    off();
    expect(registeredRoutes().filter((r) => r === route)).toHaveLength(1);
    expect(rebuilt).toHaveLength(2);
    const router = getRouter();
    expect(router).not.toBe(first);
    await router.navigate({ to: '/settings' });
    expect(router.state.location.pathname).toBe('/settings');
  });
});

describe('the first render', () => {
  test('a load started right before it puts the routed screen in its first commit', async () => {
    // Without act: React renders from its own scheduler task, as in the page, after the load's
    // promise callbacks have run.
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    window.scrollTo = (() => undefined) as typeof window.scrollTo;
    window.history.replaceState(null, '', '/first');
    registerRoutes(
      createRoute({ getParentRoute: () => rootRoute, path: '/first', component: () => <p id="screen">screen</p> }),
    );
    const host = document.createElement('div');
    document.body.appendChild(host);
    const commits: boolean[] = [];
    const root = createRoot(host);
    void startRouterLoad();
    root.render(
      <ServicesProvider services={viewServicesOver()}>
        <Profiler id="page" onRender={() => commits.push(host.querySelector('#screen') !== null)}>
          <RouterProvider router={getRouter()} />
        </Profiler>
      </ServicesProvider>,
    );
    await vi.waitFor(() => expect(host.querySelector('#screen')).not.toBeNull());
    expect(commits[0]).toBe(true);
    root.unmount();
    host.remove();
  });
});
