/** The Hooks page at "/hooks" inside the signed-in workbench; its code loads when it is opened. */
import { createRoute, lazyRouteComponent } from '@tanstack/react-router';
import { registerRoutes } from '../router';
import { workbenchRoute } from '../routes';

export const hooksRoute = createRoute({
  getParentRoute: () => workbenchRoute,
  path: '/hooks',
  component: lazyRouteComponent(() => import('./HooksPage'), 'HooksPage'),
});

export function registerHooksRoutes(): void {
  registerRoutes(hooksRoute);
}
