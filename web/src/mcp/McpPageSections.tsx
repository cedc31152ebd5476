/** The sections of the MCP servers page: its header, notices, server list and config paths. */
import { useNavigate } from '@tanstack/react-router';
import { ChevronLeft, Loader2, MoreHorizontal, Plug, RefreshCw, Sparkles } from 'lucide-react';
import { restartMcpServer, type McpServerInfo, type McpConfigPath } from '../agent/mcp/mcpClient';
import { EmptyState, PageHeader, SectionTabs } from '../shell/scaffold/PageScaffold';
import { Menu, type MenuEntry } from '../shell/ui/Menu';
import { useT } from '../shell/ui/useT';
import { StateIcon, StatusText, dangerEntries, type ServerActions } from './McpServerDetail';
import {
  isEditable,
  isRunningOrFailed,
  needsAttention,
  sourceLabel,
  summaryOf,
  useComputerMcp,
  useMcpPrefs,
  type McpRemoteDevice,
} from './mcpPageState';
import { useServices } from '../view/services/ServicesProvider';

export type McpTab = 'all' | 'ready' | 'attention' | 'off';

/** Where the page is shown and for whom: a phone, a controlled computer, a phone managing itself. */
export interface McpPageSetting {
  phone: boolean;
  remote: McpRemoteDevice | null;
  phoneLocal: boolean;
}

function ServerRow({
  server,
  selected,
  actions,
  onOpen,
}: {
  server: McpServerInfo;
  selected: boolean;
  actions: ServerActions;
  onOpen: () => void;
}) {
  const { t } = useT();
  const prefs = useMcpPrefs();
  const computer = useComputerMcp();
  const enabled = prefs.isServerEnabled(server.name);
  const unsupported = server.state === 'unsupported';
  const toggle = () => void actions.run(() => prefs.setServerEnabled(server.name, !enabled));
  const entries: MenuEntry[] = [{ label: t('mcp:page.row.toolsAndDetails'), onSelect: onOpen }];
  if (!unsupported)
    entries.push({
      label: enabled ? t('mcp:actions.turnOff') : t('common:action.enable'),
      disabled: actions.busy,
      onSelect: toggle,
    });
  if (isRunningOrFailed(server))
    entries.push({
      label: t('mcp:actions.restart'),
      disabled: actions.busy,
      onSelect: () => void actions.run(() => restartMcpServer(computer, server.name)),

      testId: 'mcp-row-restart',
    });
  if (isEditable(server))
    entries.push({ label: t('common:action.edit'), onSelect: actions.onEdit, testId: 'mcp-row-edit' });
  const danger = dangerEntries(server, actions, t, prefs);
  if (danger.length) entries.push({ kind: 'separator' }, ...danger);
  const summary = summaryOf(server);
  return (
    <li
      className={`flex items-center gap-3 rounded-lg px-3 py-2 hover:bg-[var(--qv-hover)] ${selected ? 'bg-[var(--qv-active)]' : ''}`}
      data-testid="mcp-row"
      data-server={server.name}
    >
      <StateIcon server={server} />
      <button type="button" className="min-w-0 flex-1 text-left" onClick={onOpen}>
        <div className="flex items-center gap-2">
          <span className={`truncate font-medium ${server.state === 'disabled' ? 'opacity-60' : ''}`}>
            {server.name}
          </span>
          <StatusText server={server} />
        </div>
        <div className="flex min-w-0 items-center gap-1 text-xs text-[var(--qv-muted)]">
          <span className="shrink-0">{sourceLabel(server.source)}</span>
          {prefs.isManualOnly(server.name) && (
            <>
              <span>·</span>
              <span className="qv-chip rounded px-1">{t('mcp:server.invocation.badge')}</span>
            </>
          )}
          <span>·</span>
          <span className="truncate font-mono" title={summary}>
            {summary}
          </span>
        </div>
      </button>
      {!unsupported && (
        <input
          type="checkbox"
          role="switch"
          aria-label={t('mcp:actions.enableServer', { name: server.name })}
          checked={enabled}
          disabled={actions.busy}
          onChange={toggle}
        />
      )}
      <Menu
        label={t('mcp:page.row.moreActions', { name: server.name })}
        trigger={<MoreHorizontal className="size-4" aria-hidden />}
        entries={entries}
        testId="mcp-row-menu"
      />
    </li>
  );
}

export function McpPageHeader({
  setting: { phone, remote, phoneLocal },
  servers,
  loading,
  onRefresh,
  onAdd,
  onAiSetup,
}: {
  setting: McpPageSetting;
  servers: readonly McpServerInfo[];
  loading: boolean;
  onRefresh: () => void;
  onAdd: () => void;
  onAiSetup: () => void;
}) {
  const { t } = useT();
  const navigate = useNavigate();
  const readyCount = servers.filter((s) => s.state === 'ready').length;
  const description = remote
    ? t('mcp:page.descriptionRemote', { device: remote.name })
    : phoneLocal
      ? t('mcp:page.descriptionLocalOnMobile')
      : t('mcp:page.description');
  const refreshButton = (
    <button
      type="button"
      className="qv-btn qv-btn-outline"
      disabled={loading}
      onClick={onRefresh}
      aria-label={phone ? t('mcp:page.refreshAria') : undefined}
    >
      <RefreshCw className={`size-4 ${loading ? 'animate-spin' : ''}`} aria-hidden />
      {!phone && t('common:action.refresh')}
    </button>
  );
  const addButtons = !phoneLocal && (
    <>
      <button type="button" className="qv-btn qv-btn-outline" onClick={onAiSetup}>
        <Sparkles className="size-4" aria-hidden />
        {t('mcp:page.aiConnect')}
      </button>
      <button type="button" className="qv-btn qv-btn-brand" onClick={onAdd} data-testid="mcp-add">
        {t('common:action.add')}
      </button>
    </>
  );
  const chips = (
    <>
      {remote && (
        <span
          className={`qv-chip rounded-full px-2 text-xs ${remote.online ? 'text-[var(--qv-brand)]' : 'text-amber-600'}`}
        >
          {remote.online ? remote.name : t('mcp:page.deviceOffline', { device: remote.name })}
        </span>
      )}
      {servers.length > 0 && (
        <span className="qv-chip rounded-full px-2 text-xs" data-testid="mcp-running-count">
          {t('mcp:page.runningCount', { ready: readyCount, total: servers.length })}
        </span>
      )}
    </>
  );
  return phone ? (
    <div className="mb-4 flex flex-col gap-2">
      <div className="flex items-center gap-2">
        <button type="button" className="qv-btn qv-btn-ghost" onClick={() => void navigate({ to: '/skills' })}>
          <ChevronLeft className="size-4" aria-hidden />
        </button>
        <h1 className="flex-1 text-lg font-semibold">{t('mcp:page.title')}</h1>
        {refreshButton}
      </div>
      {servers.length > 0 && !phoneLocal && <div className="flex gap-2">{addButtons}</div>}
      <p className="text-sm text-[var(--qv-muted)]">
        {remote ? (remote.online ? remote.name : t('mcp:page.deviceOffline', { device: remote.name })) : description}
        {servers.length > 0 && t('mcp:page.runningCountInline', { ready: readyCount, total: servers.length })}
      </p>
    </div>
  ) : (
    <PageHeader
      icon={<Plug className="size-5" aria-hidden />}
      title={t('mcp:page.title')}
      description={description}
      meta={chips}
      actions={
        <>
          {refreshButton}
          {addButtons}
        </>
      }
    />
  );
}

export function McpNotices({
  error,
  remote,
  groupOn,
}: {
  error: string | null;
  remote: McpRemoteDevice | null;
  groupOn: boolean;
}) {
  const { t } = useT();
  const env = useServices().mcpPage;
  return (
    <>
      {error && (
        <div className="mb-3 rounded-lg border border-red-500/40 bg-red-500/5 p-3" role="alert">
          <div className="font-medium text-red-700 dark:text-red-300">
            {remote ? t('mcp:page.loadErrorRemote', { device: remote.name }) : t('mcp:page.loadError')}
          </div>
          <pre className="mt-1 font-mono text-xs whitespace-pre-wrap">{error}</pre>
        </div>
      )}
      {!groupOn && (
        <div className="mb-3 flex items-center gap-2 rounded-lg border border-amber-500/40 bg-amber-500/5 p-3 text-sm">
          <span className="flex-1">{t('mcp:page.groupOff')}</span>
          <button type="button" className="qv-btn qv-btn-outline" onClick={() => env.setToolGroupOn(true)}>
            {t('common:action.open')}
          </button>
        </div>
      )}
    </>
  );
}

/** The tabs and rows of the servers, or what stands in for them while loading or empty. */
export function McpServerList({
  setting: { remote, phoneLocal },
  servers,
  tab,
  onTab,
  selectedName,
  status: { loaded, loading, error },
  actionsFor,
  onOpen,
  onAdd,
  onAiSetup,
}: {
  setting: McpPageSetting;
  servers: readonly McpServerInfo[];
  tab: McpTab;
  onTab: (tab: McpTab) => void;
  selectedName: string | undefined;
  status: { loaded: boolean; loading: boolean; error: string | null };
  actionsFor: (server: McpServerInfo) => ServerActions;
  onOpen: (server: McpServerInfo) => void;
  onAdd: () => void;
  onAiSetup: () => void;
}) {
  const { t } = useT();
  const { openConnectComputer } = useServices().mcpPage;
  const attention = servers.filter(needsAttention);
  const readyCount = servers.filter((s) => s.state === 'ready').length;
  const shownTab: McpTab = tab === 'attention' && attention.length === 0 ? 'all' : tab;
  const inTab = servers.filter((s) =>
    shownTab === 'ready'
      ? s.state === 'ready'
      : shownTab === 'attention'
        ? needsAttention(s)
        : shownTab === 'off'
          ? s.state === 'disabled'
          : true,
  );
  const tabs: { id: McpTab; label: string; count: number }[] = [
    { id: 'all', label: t('mcp:page.tabs.all'), count: servers.length },
    { id: 'ready', label: t('mcp:page.tabs.ready'), count: readyCount },
    ...(attention.length
      ? [{ id: 'attention' as const, label: t('mcp:page.tabs.attention'), count: attention.length }]
      : []),
    { id: 'off', label: t('mcp:page.tabs.off'), count: servers.filter((s) => s.state === 'disabled').length },
  ];
  return servers.length > 0 ? (
    <>
      <SectionTabs value={shownTab} onChange={onTab} sections={tabs} />
      {inTab.length ? (
        <ul className="flex flex-col gap-1" data-testid="mcp-list">
          {inTab.map((server) => (
            <ServerRow
              key={server.name}
              server={server}
              selected={server.name === selectedName}
              actions={actionsFor(server)}
              onOpen={() => onOpen(server)}
            />
          ))}
        </ul>
      ) : (
        <p className="p-4 text-sm text-[var(--qv-muted)]">{t('mcp:page.emptyTab')}</p>
      )}
    </>
  ) : error ? null : !loaded || loading ? (
    <EmptyState
      icon={<Loader2 className="size-5 animate-spin" aria-hidden />}
      title={remote ? t('mcp:page.loadingRemote', { device: remote.name }) : t('mcp:page.loading')}
    />
  ) : phoneLocal ? (
    <EmptyState
      icon={<Plug className="size-5" aria-hidden />}
      title={t('mcp:page.emptyMobile.title')}
      description={t('mcp:page.emptyMobile.body')}
      action={
        openConnectComputer ? (
          <button type="button" className="qv-btn qv-btn-brand" onClick={() => openConnectComputer()}>
            {t('mcp:page.emptyMobile.connect')}
          </button>
        ) : undefined
      }
    />
  ) : (
    <EmptyState
      icon={<Plug className="size-5" aria-hidden />}
      title={t('mcp:page.empty.title')}
      description={t('mcp:page.empty.body')}
      action={
        <div className="flex gap-2">
          <button type="button" className="qv-btn qv-btn-brand" onClick={onAiSetup}>
            {t('mcp:page.aiConnect')}
          </button>
          <button type="button" className="qv-btn qv-btn-outline" onClick={onAdd}>
            {t('mcp:page.empty.fillForm')}
          </button>
        </div>
      }
    />
  );
}

export function McpConfigPaths({ paths, remote }: { paths: readonly McpConfigPath[]; remote: McpRemoteDevice | null }) {
  const { t } = useT();
  return paths.length > 0 ? (
    <details className="mt-4 text-sm" data-testid="mcp-config-paths">
      <summary className="cursor-pointer text-[var(--qv-muted)]">
        {remote ? t('mcp:page.configPaths.titleRemote', { device: remote.name }) : t('mcp:page.configPaths.title')}
      </summary>
      <ul className="mt-2 flex flex-col gap-1">
        {paths.map((entry) => (
          <li key={`${entry.kind}:${entry.path}`} className="flex items-center gap-2">
            <span className="w-36 shrink-0 text-[var(--qv-muted)]">{sourceLabel(entry.kind)}</span>
            <span className={`min-w-0 font-mono break-all ${entry.exists ? '' : 'opacity-60'}`}>{entry.path}</span>
            {!entry.exists && (
              <span className="text-xs text-[var(--qv-muted)]">{t('mcp:page.configPaths.missing')}</span>
            )}
            <button
              type="button"
              className="qv-btn qv-btn-ghost px-1 text-xs"
              aria-label={t('mcp:page.configPaths.copy')}
              onClick={() => void navigator.clipboard?.writeText(entry.path)}
            >
              {t('mcp:actions.copy')}
            </button>
          </li>
        ))}
      </ul>
    </details>
  ) : null;
}
