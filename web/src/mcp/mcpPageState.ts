/** The page's catalog (with its refresh triggers and polling), the derived facts of a server, and operations. */
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { describeNativeError } from '../core/host/nativeError';
import { onCapabilitiesChange } from '../core/host/nativeHost';
import { t } from '../core/i18n/i18n';
import { showToast } from '../core/toast';
import {
  emptyMcpCatalog,
  fetchMcpCatalog,
  type McpCatalog,
  type McpComputer,
  type McpServerInfo,
} from '../agent/mcp/mcpClient';
import { isMcpConfigError, type McpConfigScope } from '../agent/mcp/mcpConfig';
import type { McpPrefsStore } from '../core/computer/computerMcp';
import { useActiveComputer, useServices } from '../view/services/ServicesProvider';

/** While a server is starting the catalog is read again this long after each answer. */
export const MCP_POLL_MS = 1500;

export const isEditable = (s: McpServerInfo) => s.source === 'global' || s.source === 'project';
export const isRunningOrFailed = (s: McpServerInfo) => s.state === 'ready' || s.state === 'error';
export const editScopeOf = (s: McpServerInfo): McpConfigScope => (s.source === 'project' ? 'project' : 'global');
export const needsAttention = (s: McpServerInfo) =>
  s.state === 'needs_approval' || s.state === 'error' || s.state === 'unsupported';

export function summaryOf(s: McpServerInfo): string {
  if (s.url) return s.url;
  return [s.command ?? '', ...(s.args ?? [])].filter((part) => part !== '').join(' ');
}

export function sourceLabel(source: string | undefined): string {
  if (source === 'global' || source === 'project' || source === 'cursor') return t(`mcp:source.${source}`);
  return source ?? '';
}

export function transportLabel(s: McpServerInfo): string {
  return t(
    s.transport === 'http' || (!s.transport && s.url) ? 'mcp:server.transport.http' : 'mcp:server.transport.stdio',
  );
}

export type StatusTone = 'normal' | 'dim' | 'warn' | 'danger';

export function statusOf(s: McpServerInfo, prefs: McpPrefsStore): { text: string; tone: StatusTone } {
  switch (s.state) {
    case 'ready': {
      const count = s.tools.length;
      const off = prefs.disabledToolsOf(s.name).filter((name) => s.tools.some((tool) => tool.name === name)).length;
      return off
        ? { text: t('mcp:status.readyPartial', { count, enabled: count - off }), tone: 'normal' }
        : { text: t('mcp:status.ready', { count }), tone: 'normal' };
    }
    case 'starting':
      return { text: t('mcp:status.starting'), tone: 'dim' };
    case 'needs_approval':
      return { text: t('mcp:status.needsApproval'), tone: 'warn' };
    case 'error':
      return { text: t('mcp:status.error'), tone: 'danger' };
    case 'disabled':
      return { text: t('mcp:status.disabled'), tone: 'dim' };
    case 'unsupported':
      return { text: t('mcp:status.unsupported'), tone: 'dim' };
    default:
      return { text: s.state, tone: 'dim' };
  }
}

/** The user text of a failure: a config error's own text, else the native error's title and detail. */
export function mcpErrorText(error: unknown): string {
  if (isMcpConfigError(error)) return t(`mcp:configError.${error.code}`, error.params);
  const { title, detail } = describeNativeError(error);
  return detail ? t('mcp:toast.errorDetail', { title, detail }) : title;
}

/**
 * The active computer's MCP servers: this computer's, or the controlled one's while this window
 * controls it, with the native half that runs them.
 */
export function useComputerMcp(): McpComputer {
  return useActiveComputer();
}

/** The active computer's decisions, re-rendering when they change or the computer does. */
export function useMcpPrefs(): McpPrefsStore {
  const { prefs } = useComputerMcp().mcp;
  useSyncExternalStore(prefs.subscribe, prefs.get, prefs.get);
  return prefs;
}

/** The computer this window controls, as the page names it; null while the page manages this one's servers. */
export interface McpRemoteDevice {
  name: string;
  online: boolean;
}

export function useRemoteDevice(): McpRemoteDevice | null {
  const { device, online } = useActiveComputer();
  return device ? { name: device.name, online } : null;
}

export function useToolGroupOn(): boolean {
  const env = useServices().mcpPage;
  const subscribe = useCallback((l: () => void) => env.subscribeToolGroups(l), [env]);
  const read = useCallback(() => env.toolGroupOn(), [env]);
  return useSyncExternalStore(subscribe, read, read);
}

export interface McpCatalogState {
  catalog: McpCatalog;
  loading: boolean;
  loaded: boolean;
  error: string | null;
  workspace: string | undefined;
  roots: string[];
  reload: () => Promise<void>;
}

/**
 * The catalog of the current workspace, with `connect` so approved servers start. It loads on
 * opening and on every change of preferences, workspace, remote device or capabilities, and
 * again 1.5 s after each answer while a server is starting. The last load to finish wins.
 */
export function useMcpCatalog(): McpCatalogState {
  const env = useServices().mcpPage;
  const computer = useActiveComputer();
  const { mcp, online } = computer;
  const [state, setState] = useState<Omit<McpCatalogState, 'reload'>>({
    catalog: emptyMcpCatalog(),
    loading: true,
    loaded: false,
    error: null,
    workspace: undefined,
    roots: [],
  });
  const mounted = useRef(true);
  const poll = useRef<ReturnType<typeof setTimeout> | null>(null);

  const reload = useCallback(async () => {
    if (poll.current) clearTimeout(poll.current);
    poll.current = null;
    setState((s) => ({ ...s, loading: true }));
    const [, roots] = await Promise.all([mcp.prefs.load(), Promise.resolve(env.workspaceRoots())]);
    const workspace = roots[0];
    try {
      const catalog = await fetchMcpCatalog(computer, {
        ...(workspace ? { workspace } : {}),
        workspaceRoots: roots,
        connect: true,
      });
      if (!mounted.current) return;
      setState({ catalog, loading: false, loaded: true, error: null, workspace, roots });
      if (catalog.servers.some((s) => s.state === 'starting')) {
        poll.current = setTimeout(() => void reload(), MCP_POLL_MS);
      }
    } catch (error) {
      if (!mounted.current) return;
      setState((s) => ({
        ...s,
        catalog: emptyMcpCatalog(),
        loading: false,
        error: mcpErrorText(error),
        workspace,
        roots,
      }));
    }
  }, [env, computer, mcp]);

  // A new computer, or the controlled one coming back to the relay, reads its catalog again.
  useEffect(() => {
    mounted.current = true;
    void reload();
    const again = () => void reload();
    const offs = [mcp.prefs.subscribe(again), env.subscribeWorkspaces(again), onCapabilitiesChange(again)];
    return () => {
      mounted.current = false;
      if (poll.current) clearTimeout(poll.current);
      for (const off of offs) off();
    };
  }, [reload, env, mcp, online]);

  return { ...state, reload };
}

/** One busy flag per view: an operation runs, then the catalog is read again; a failure shows the operation toast. */
/**
 * One busy flag per list row: an operation on one server leaves the others'
 * actions available.
 */
export function useRowOperations(reload: () => Promise<void>) {
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const mark = useCallback((name: string, on: boolean) => {
    setBusy((current) => {
      const next = new Set(current);
      if (on) next.add(name);
      else next.delete(name);
      return next;
    });
  }, []);
  return useCallback(
    (name: string) => ({
      busy: busy.has(name),
      run: async (operation: () => Promise<unknown>) => {
        mark(name, true);
        try {
          await operation();
          await reload();
        } catch (error) {
          showToast('danger', t('mcp:toast.opFailed'), { description: mcpErrorText(error), key: 'mcp-op' });
        } finally {
          mark(name, false);
        }
      },
    }),
    [busy, mark, reload],
  );
}

export function useOperation(reload: () => Promise<void>) {
  const [busy, setBusy] = useState(false);
  const run = useCallback(
    async (operation: () => Promise<unknown>) => {
      setBusy(true);
      try {
        await operation();
        await reload();
      } catch (error) {
        showToast('danger', t('mcp:toast.opFailed'), { description: mcpErrorText(error), key: 'mcp-op' });
      } finally {
        setBusy(false);
      }
    },
    [reload],
  );
  return { busy, run };
}
