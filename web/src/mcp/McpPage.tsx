/** The MCP servers page at "/mcp": list with tabs, detail, editor, delete dialog and config paths. */
import { useNavigate } from '@tanstack/react-router';
import { ChevronLeft, Loader2, MoreHorizontal, Plug, RefreshCw, Sparkles } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { getCapabilities } from '../core/host/nativeHost';
import { t as translate } from '../core/i18n/i18n';
import { showToast } from '../core/toast';
import { restartMcpServer, type McpServerInfo } from '../agent/mcp/mcpClient';
import { removeMcpServer } from '../agent/mcp/mcpConfig';
import { setServerEnabled } from '../agent/mcp/mcpPrefs';
import { EmptyState, PageHeader, PageStage, SectionTabs } from '../shell/scaffold/PageScaffold';
import { setPendingComposerPrompt, setPendingDraft } from '../shell/scaffold/pendingComposer';
import { ConfirmDialog } from '../shell/ui/Dialog';
import { Menu, type MenuEntry } from '../shell/ui/Menu';
import { useT } from '../shell/ui/useT';
import { useIsPhone } from '../view/hooks/useFormFactor';
import { McpServerDetail, StateIcon, StatusText, dangerEntries, type ServerActions } from './McpServerDetail';
import { McpServerEditor } from './McpServerEditor';
import {
  editScopeOf,
  isEditable,
  isManualOnly,
  isRunningOrFailed,
  isServerEnabled,
  mcpErrorText,
  needsAttention,
  sourceLabel,
  summaryOf,
  useMcpCatalog,
  useMcpPrefs,
  useOperation,
  useRowOperations,
  useRemoteDevice,
  useToolGroupOn,
} from './mcpPageState';
import { mcpPageEnvironment } from './pageEnvironment';
import { useMcpNavigation, type McpSearch } from './mcpNavigation';

export { validateMcpSearch, type McpSearch } from './mcpNavigation';

const SPLIT_MIN_WIDTH = 1040;
type Tab = 'all' | 'ready' | 'attention' | 'off';

/** A new chat whose composer is prefilled with the guided-setup request. */
export function useStartAiSetup() {
  const navigate = useNavigate();
  return useCallback(() => {
    setPendingDraft('');
    setPendingComposerPrompt(translate('mcp:aiCreate.examplePrompt'));
    void navigate({ to: '/chat/$sessionId', params: { sessionId: 'new' } });
  }, [navigate]);
}

function useWidth(ref: React.RefObject<HTMLDivElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const node = ref.current;
    if (!node) return;
    setWidth(node.getBoundingClientRect().width);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(([entry]) => setWidth(entry?.contentRect.width ?? 0));
    observer.observe(node);
    return () => observer.disconnect();
  }, [ref]);
  return width;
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
  const enabled = isServerEnabled(server.name);
  const unsupported = server.state === 'unsupported';
  const toggle = () => void actions.run(() => setServerEnabled(server.name, !enabled));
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
      onSelect: () => void actions.run(() => restartMcpServer(server.name)),
      testId: 'mcp-row-restart',
    });
  if (isEditable(server))
    entries.push({ label: t('common:action.edit'), onSelect: actions.onEdit, testId: 'mcp-row-edit' });
  const danger = dangerEntries(server, actions, t);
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
          {isManualOnly(server.name) && (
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

export function McpPage({ search }: { search: McpSearch }) {
  const { t } = useT();
  const navigate = useNavigate();
  const phone = useIsPhone();
  const remote = useRemoteDevice();
  const groupOn = useToolGroupOn();
  useMcpPrefs();
  const state = useMcpCatalog();
  const { catalog, loading, loaded, error, workspace } = state;
  const phoneLocal = !remote && getCapabilities().family === 'mobile';
  const box = useRef<HTMLDivElement>(null);
  const width = useWidth(box);
  const servers = catalog.servers;
  const split = !phone && width >= SPLIT_MIN_WIDTH && servers.length > 0;
  const [tab, setTab] = useState<Tab>('all');
  const [deleting, setDeleting] = useState<McpServerInfo | null>(null);
  const startAiSetup = useStartAiSetup();
  const rowOps = useRowOperations(state.reload);
  const detailOps = useOperation(state.reload);

  const { go, backTo, slide, depth } = useMcpNavigation(search);
  const toList = useCallback(() => go({}, true), [go]);

  // Route repair once the catalog is in: an unknown server or an edit that cannot happen.
  useEffect(() => {
    if (!loaded || loading || error) return;
    const named = search.server ? servers.find((s) => s.name === search.server) : undefined;
    if (search.server && !named && !search.edit) return toList();
    if (search.edit && search.edit !== 'new') {
      const edited = servers.find((s) => s.name === search.edit);
      if (!edited || !isEditable(edited)) go(named ? { server: named.name } : {}, true);
    }
  }, [loaded, loading, error, servers, search.server, search.edit, go, toList]);

  const attention = servers.filter(needsAttention);
  const shownTab: Tab = tab === 'attention' && attention.length === 0 ? 'all' : tab;
  const inTab = servers.filter((s) =>
    shownTab === 'ready'
      ? s.state === 'ready'
      : shownTab === 'attention'
        ? needsAttention(s)
        : shownTab === 'off'
          ? s.state === 'disabled'
          : true,
  );
  const readyCount = servers.filter((s) => s.state === 'ready').length;

  const actionsFor = (server: McpServerInfo, ops: { busy: boolean; run: ServerActions['run'] }): ServerActions => ({
    ...ops,
    onEdit: () => go({ server: server.name, edit: server.name }),
    onDelete: () => setDeleting(server),
  });

  const confirmDelete = async () => {
    const server = deleting;
    setDeleting(null);
    if (!server) return;
    try {
      await removeMcpServer({ scope: editScopeOf(server), ...(workspace ? { workspace } : {}), name: server.name });
      if (search.server === server.name || search.edit === server.name) {
        if (split) toList();
        else backTo({});
      }
      await state.reload();
    } catch (failure) {
      showToast('danger', t('mcp:toast.deleteFailed'), { description: mcpErrorText(failure) });
    }
  };

  const onSaved = async (name: string) => {
    const env = mcpPageEnvironment();
    if (!env.toolGroupOn()) env.setToolGroupOn(true);
    await state.reload();
    // After adding, the editor's entry is replaced; after editing, Back leads to the server.
    if (search.edit === 'new') go({ server: name }, true);
    else backTo({ server: name });
  };
  const editing = search.edit;
  const editedServer = editing && editing !== 'new' ? servers.find((s) => s.name === editing) : undefined;
  const editor = editing ? (
    <McpServerEditor
      key={`${editing}:${workspace ?? ''}`}
      server={editedServer ? { name: editedServer.name, scope: editScopeOf(editedServer) } : null}
      workspace={workspace}
      embedded={split}
      onCancel={() => backTo(search.server ? { server: search.server } : {})}
      onSaved={(name) => void onSaved(name)}
      onAiSetup={startAiSetup}
    />
  ) : null;
  const detailServer = servers.find((s) => s.name === search.server) ?? (split ? servers[0] : undefined);
  const detail = detailServer ? (
    <McpServerDetail
      key={detailServer.name}
      server={detailServer}
      configPaths={catalog.configPaths}
      {...(split ? {} : { onBack: () => backTo({}) })}
      actions={actionsFor(detailServer, detailOps)}
      phone={phone}
    />
  ) : null;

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
      onClick={() => void state.reload()}
      aria-label={phone ? t('mcp:page.refreshAria') : undefined}
    >
      <RefreshCw className={`size-4 ${loading ? 'animate-spin' : ''}`} aria-hidden />
      {!phone && t('common:action.refresh')}
    </button>
  );
  const addButtons = !phoneLocal && (
    <>
      <button type="button" className="qv-btn qv-btn-outline" onClick={startAiSetup}>
        <Sparkles className="size-4" aria-hidden />
        {t('mcp:page.aiConnect')}
      </button>
      <button type="button" className="qv-btn qv-btn-brand" onClick={() => go({ edit: 'new' })} data-testid="mcp-add">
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
  const header = phone ? (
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

  const notices = (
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
          <button
            type="button"
            className="qv-btn qv-btn-outline"
            onClick={() => mcpPageEnvironment().setToolGroupOn(true)}
          >
            {t('common:action.open')}
          </button>
        </div>
      )}
    </>
  );

  const tabs: { id: Tab; label: string; count: number }[] = [
    { id: 'all', label: t('mcp:page.tabs.all'), count: servers.length },
    { id: 'ready', label: t('mcp:page.tabs.ready'), count: readyCount },
    ...(attention.length
      ? [{ id: 'attention' as const, label: t('mcp:page.tabs.attention'), count: attention.length }]
      : []),
    { id: 'off', label: t('mcp:page.tabs.off'), count: servers.filter((s) => s.state === 'disabled').length },
  ];
  const selectedName = split ? (search.server ?? servers[0]?.name) : undefined;
  const list =
    servers.length > 0 ? (
      <>
        <SectionTabs value={shownTab} onChange={setTab} sections={tabs} />
        {inTab.length ? (
          <ul className="flex flex-col gap-1" data-testid="mcp-list">
            {inTab.map((server) => (
              <ServerRow
                key={server.name}
                server={server}
                selected={server.name === selectedName}
                actions={actionsFor(server, rowOps(server.name))}
                onOpen={() => go({ server: server.name }, split)}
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
          <button
            type="button"
            className="qv-btn qv-btn-brand"
            onClick={() => mcpPageEnvironment().openConnectComputer?.()}
          >
            {t('mcp:page.emptyMobile.connect')}
          </button>
        }
      />
    ) : (
      <EmptyState
        icon={<Plug className="size-5" aria-hidden />}
        title={t('mcp:page.empty.title')}
        description={t('mcp:page.empty.body')}
        action={
          <div className="flex gap-2">
            <button type="button" className="qv-btn qv-btn-brand" onClick={startAiSetup}>
              {t('mcp:page.aiConnect')}
            </button>
            <button type="button" className="qv-btn qv-btn-outline" onClick={() => go({ edit: 'new' })}>
              {t('mcp:page.empty.fillForm')}
            </button>
          </div>
        }
      />
    );
  const paths =
    catalog.configPaths.length > 0 ? (
      <details className="mt-4 text-sm" data-testid="mcp-config-paths">
        <summary className="cursor-pointer text-[var(--qv-muted)]">
          {remote ? t('mcp:page.configPaths.titleRemote', { device: remote.name }) : t('mcp:page.configPaths.title')}
        </summary>
        <ul className="mt-2 flex flex-col gap-1">
          {catalog.configPaths.map((entry) => (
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

  const deleteDialog = deleting && (
    <ConfirmDialog
      title={t('mcp:deleteDialog.title', { name: deleting.name })}
      description={t('mcp:deleteDialog.description')}
      confirmLabel={t('common:action.delete')}
      cancelLabel={t('common:action.cancel')}
      danger
      testId="mcp-delete-dialog"
      onConfirm={() => void confirmDelete()}
      onClose={() => setDeleting(null)}
    />
  );

  let body;
  if (split) {
    body = (
      <>
        {header}
        <div className="flex min-h-0 gap-6">
          <div className="w-[400px] shrink-0">
            {notices}
            {list}
            {paths}
          </div>
          <div className="min-w-0 flex-1" style={{ maxWidth: '56rem' }}>
            {editor ?? detail}
          </div>
        </div>
      </>
    );
  } else {
    const view = editor ? (
      editor
    ) : search.server && detail ? (
      detail
    ) : (
      <>
        {header}
        {notices}
        {list}
        {paths}
      </>
    );
    // On a phone each view slides in from the side it lies on; the key restarts the animation.
    body =
      phone && slide ? (
        <div
          key={`${depth}:${search.server ?? ''}:${search.edit ?? ''}`}
          className={`qv-slide-${slide}`}
          data-slide={slide}
        >
          {view}
        </div>
      ) : (
        view
      );
  }

  return (
    <div
      ref={box}
      className="flex min-h-0 flex-1 flex-col"
      data-testid="mcp-page"
      data-split={split ? 'true' : 'false'}
    >
      <PageStage width="wide">{body}</PageStage>
      {deleteDialog}
    </div>
  );
}
