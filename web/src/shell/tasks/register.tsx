/**
 * The Scheduled tasks page at "/tasks" inside the signed-in workbench (its code loads when it is
 * opened), and the root layout's scheduler host: it starts the page's scheduler once (catch-up,
 * timer), so scheduled tasks fire while the app runs whatever page is open.
 */
import { createRoute, lazyRouteComponent } from '@tanstack/react-router';
import { useEffect } from 'react';
import { useServices } from '../../view/services/ServicesProvider';
import { registerRootHost, registerRoutes } from '../router';
import { workbenchRoute } from '../routes';
import { parseTasksSearch } from './tasksPageModel';

export const tasksRoute = createRoute({
  getParentRoute: () => workbenchRoute,
  path: '/tasks',
  validateSearch: parseTasksSearch,
  component: lazyRouteComponent(() => import('./TasksPage'), 'TasksRoutePage'),
});

export function SchedulerHost(): null {
  const { scheduler } = useServices();
  useEffect(() => {
    void scheduler.initialize().catch((error: unknown) => console.warn('scheduler not started', error));
  }, [scheduler]);
  return null;
}

let registered = false;

export function registerTasksRoutes(): void {
  if (registered) return;
  registered = true;
  registerRootHost({ id: 'scheduler', component: SchedulerHost });
  registerRoutes(tasksRoute);
}
