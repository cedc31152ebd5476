import { createRoute } from '@tanstack/react-router';
import { registerRoutes, rootRoute } from './router';

/**
 * The start page until the chat screens register theirs: the router needs a "/" route to
 * render. The chat screens issue replaces this with the chat at "/" and sign-in at "/login".
 */
function StartPlaceholder() {
  return <main data-start-placeholder="" />;
}

export function registerStartRoutes(): void {
  registerRoutes(createRoute({ getParentRoute: () => rootRoute, path: '/', component: StartPlaceholder }));
}
