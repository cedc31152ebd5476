/** The Hooks page at "/hooks" inside the signed-in workbench; its code loads when it is opened. */
import { createRoute, lazyRouteComponent } from '@tanstack/react-router';
import { registerRoutes } from '../router';
import { workbenchRoute } from '../routes';
import { parseHooksSearch } from './hookEditorModel';

export const hooksRoute = createRoute({
  getParentRoute: () => workbenchRoute,
  path: '/hooks',
  validateSearch: parseHooksSearch,
  component: lazyRouteComponent(() => import('./HooksRoute'), 'HooksRoute'),
});

export function registerHooksRoutes(): void {
  registerRoutes(hooksRoute);
}
