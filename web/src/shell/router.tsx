import { QueryClient } from '@tanstack/react-query';
import { createRootRoute, createRoute, createRouter, Outlet, type AnyRoute } from '@tanstack/react-router';
import { Toaster } from './ui/toast';

/** The shared query cache of the page. */
export const queryClient = new QueryClient();

/** The root layout; screens render into its outlet, with the page-wide toast host. */
function RootLayout() {
  return (
    <>
      <Outlet />
      <Toaster />
    </>
  );
}

export const rootRoute = createRootRoute({ component: RootLayout });

const registered: AnyRoute[] = [];
type RouterInstance = ReturnType<typeof buildRouter>;
let current: RouterInstance | null = null;
const routerListeners = new Set<(router: RouterInstance) => void>();

function buildRouter(routes: AnyRoute[]) {
  return createRouter({ routeTree: rootRoute.addChildren(routes), defaultPreload: false });
}

/**
 * Screens register their routes here (children of `rootRoute`). Registering after the
 * router was built rebuilds it, so a lazily loaded screen can add itself.
 */
export function registerRoutes(...routes: AnyRoute[]): void {
  for (const route of routes) if (!registered.includes(route)) registered.push(route);
  if (current) {
    current = buildRouter(registered);
    for (const listener of [...routerListeners]) listener(current);
  }
}

export function getRouter(): RouterInstance {
  current ??= buildRouter(registered);
  return current;
}

export function onRouterRebuilt(listener: (router: RouterInstance) => void): () => void {
  routerListeners.add(listener);
  return () => {
    routerListeners.delete(listener);
  };
}

export function registeredRoutes(): readonly AnyRoute[] {
  return registered;
}

export { createRoute };
