import { QueryClient } from '@tanstack/react-query';
import { createRootRoute, createRouter, Outlet, type AnyRoute } from '@tanstack/react-router';
import { Suspense, useSyncExternalStore, type ComponentType } from 'react';
import { ErrorBoundary } from './crash/ErrorBoundary';
import { useCrashScene, useRecoveryToast, WebviewCrashPage } from './crash/WebviewCrashPage';
import { createRegistry, type Registered } from './registry';
import { FeedbackHost } from './feedback/FeedbackHost';
import { Toaster } from './ui/toast';
import { LocalNetworkSetupDialog } from './network/LocalNetworkSetupDialog';
import { ShareDialogHost } from './share/ShareDialogHost';

/** The shared query cache of the page. */
export const queryClient = new QueryClient();

/**
 * A page-wide host (toasts, tray, crash page, notification centre, dialogs opened from anywhere):
 * mounted once beside the routed screen, inside the router so it can navigate. A component made
 * with React's `lazy` loads when first mounted.
 */
export interface RootHost extends Registered {
  component: ComponentType;
}

const hosts = createRegistry<RootHost>();

/** Mounts a host in `RootLayout`; the answer unmounts it. */
export function registerRootHost(host: RootHost): () => void {
  return hosts.register(host);
}

export function registeredRootHosts(): readonly RootHost[] {
  return hosts.list();
}

function RootHosts() {
  const list = useSyncExternalStore(hosts.subscribe, hosts.list, hosts.list);
  // One host failing to render or to load leaves the page and the other hosts standing.
  return list.map(({ id, component: Host }) => (
    <ErrorBoundary key={id} name={`host:${id}`} variant="silent">
      <Suspense fallback={null}>
        <Host />
      </Suspense>
    </ErrorBoundary>
  ));
}

/** The root layout; screens render into its outlet, the registered hosts beside them. */
function RootLayout() {
  const crashScene = useCrashScene();
  useRecoveryToast();
  return (
    <>
      {crashScene ? <WebviewCrashPage scene={crashScene} /> : <Outlet />}
      <RootHosts />
    </>
  );
}

registerRootHost({ id: 'toasts', component: Toaster });
registerRootHost({ id: 'local-network', component: LocalNetworkSetupDialog });
registerRootHost({ id: 'feedback', component: FeedbackHost });
registerRootHost({ id: 'share-dialog', component: ShareDialogHost });

export const rootRoute = createRootRoute({ component: RootLayout });

const registered: AnyRoute[] = [];
type RouterInstance = ReturnType<typeof buildRouter>;
let current: RouterInstance | null = null;
const routerListeners = new Set<(router: RouterInstance) => void>();

const parentOf = (route: AnyRoute): AnyRoute =>
  (route.options as { getParentRoute?: () => AnyRoute }).getParentRoute?.() ?? rootRoute;

/** The tree of the registered routes: each under its parent, a parent that was not registered itself included. */
function buildRouter(routes: AnyRoute[]) {
  const children = new Map<AnyRoute, AnyRoute[]>();
  const place = (route: AnyRoute) => {
    const parent = parentOf(route);
    const siblings = children.get(parent);
    if (siblings?.includes(route)) return;
    if (siblings) siblings.push(route);
    else children.set(parent, [route]);
    if (parent !== rootRoute) place(parent);
  };
  for (const route of routes) place(route);
  for (const [parent, list] of children) if (parent !== rootRoute) parent.addChildren(list);
  return createRouter({ routeTree: rootRoute.addChildren(children.get(rootRoute) ?? []), defaultPreload: false });
}

/**
 * Modules register their routes here: screens as children of `rootRoute`, signed-in pages
 * ("/mcp", "/hooks", "/skills" …) as children of the shell's workbench route, which puts the
 * sidebar and title bar around them and guards them. A page's component may load lazily
 * (`lazyRouteComponent(() => import('./McpPage'), 'McpPage')`), so its code stays out of the
 * start-up bundle until the page is opened. Registering after the router was built rebuilds
 * it, so a lazily loaded module can add its pages too.
 */
export function registerRoutes(...routes: AnyRoute[]): void {
  for (const route of routes) if (!registered.includes(route)) registered.push(route);
  if (current) {
    // The rebuilt router keeps the context the page handed the old one (the shell's services).
    const { context } = current.options;
    current = buildRouter(registered);
    current.update({ ...current.options, context });
    for (const listener of [...routerListeners]) listener(current);
  }
}

export function getRouter(): RouterInstance {
  current ??= buildRouter(registered);
  return current;
}

/**
 * Starts resolving the current location's matches; called right before the page's first render,
 * so that render already finds its screen. A router left to load from its own mount effect
 * changes its store between that first render and the store's subscription, and React answers
 * with a second, synchronous render of the whole screen whose effects all run before its first
 * frame. A route that has to fetch code first still resolves later, as it would have anyway.
 * `context` is what the routes' guards read (the shell's services), as the router host hands it.
 */
export function startRouterLoad(context: object = {}): Promise<void> {
  const router = getRouter();
  router.update({ ...router.options, context: { ...router.options.context, ...context } });
  return router.load().catch((error: unknown) => console.error('[router] the first load failed', error));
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
