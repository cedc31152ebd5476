/** Puts the MCP servers page in the app: "/mcp", the "/mcp/$name" redirect and the warm-up host. */
import { createRoute, lazyRouteComponent, redirect, useSearch } from '@tanstack/react-router';
import { useEffect } from 'react';
import { warmUpMcpServers } from '../agent/mcp/mcpClient';
import { registerRootHost, registerRoutes } from '../shell/router';
import { workbenchRoute } from '../shell/routes';
import { ErrorBoundary } from '../shell/crash/ErrorBoundary';
import { useShellServices } from '../shell/useShellServices';
import { validateMcpSearch, type McpSearch } from './McpPage';
import { useActiveComputer, useServices } from '../view/services/ServicesProvider';

const LazyMcpPage = lazyRouteComponent(() => import('./McpPage'), 'McpPage');

function McpRoute() {
  const search = useSearch({ strict: false }) as McpSearch;
  return (
    <ErrorBoundary name="mcp" variant="region">
      <LazyMcpPage search={search} />
    </ErrorBoundary>
  );
}

export const mcpRoute = createRoute({
  getParentRoute: () => workbenchRoute,
  path: '/mcp',
  validateSearch: validateMcpSearch,
  component: McpRoute,
});

export const mcpServerRoute = createRoute({
  getParentRoute: () => workbenchRoute,
  path: '/mcp/$name',
  beforeLoad: ({ params }) => {
    throw redirect({ to: '/mcp', search: { server: params.name }, replace: true });
  },
});

/**
 * Starts the approved servers of the current workspace on the active computer once signed in, and
 * again when the workspace or the computer changes.
 */
export function McpWarmUpHost() {
  const { account } = useShellServices();
  const env = useServices().mcpPage;
  const computer = useActiveComputer();
  useEffect(() => {
    const warm = () => {
      if (account.status() !== 'authenticated' || !computer.mcp.runsServers()) return;
      const roots = env.workspaceRoots();
      warmUpMcpServers(computer, { ...(roots[0] ? { workspace: roots[0] } : {}), workspaceRoots: roots });
    };
    warm();
    const offs = [account.subscribe(warm), env.subscribeWorkspaces(warm)];
    return () => offs.forEach((off) => off());
  }, [account, env, computer]);

  return null;
}

registerRoutes(mcpRoute, mcpServerRoute);
registerRootHost({ id: 'mcp-warm-up', component: McpWarmUpHost });
