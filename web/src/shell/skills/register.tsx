/** The skills page at "/skills" inside the signed-in workbench; its code loads when it is opened. */
import { createRoute, lazyRouteComponent } from '@tanstack/react-router';
import { registerRoutes } from '../router';
import { workbenchRoute } from '../routes';
import { parseSkillsSearch } from './skillsPageModel';

export const skillsRoute = createRoute({
  getParentRoute: () => workbenchRoute,
  path: '/skills',
  validateSearch: parseSkillsSearch,
  component: lazyRouteComponent(() => import('./SkillsPage'), 'SkillsPage'),
});

export function registerSkillsRoutes(): void {
  registerRoutes(skillsRoute);
}
