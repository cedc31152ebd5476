import { createRoute } from '@tanstack/react-router';
import { getRouter, onRouterRebuilt, registerRoutes, registeredRoutes, rootRoute } from './router';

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
