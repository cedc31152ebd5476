/** The MCP servers page at "/mcp": list with tabs, detail, editor, delete dialog and config paths. */
import { useNavigate } from '@tanstack/react-router';
import { useCallback, useEffect, useRef, useState } from 'react';
import { getCapabilities } from '../core/host/nativeHost';
import { t as translate } from '../core/i18n/i18n';
import { showToast } from '../core/toast';
import type { McpServerInfo } from '../agent/mcp/mcpClient';
import { removeMcpServer } from '../agent/mcp/mcpConfig';
import { PageStage } from '../shell/scaffold/PageScaffold';
import { setPendingComposerPrompt, setPendingDraft } from '../shell/scaffold/pendingComposer';
import { ConfirmDialog } from '../shell/ui/Dialog';
import { useT } from '../shell/ui/useT';
import { useElementWidth } from '../view/hooks/useElementWidth';
import { useIsPhone } from '../view/hooks/useFormFactor';
import { McpServerDetail, type ServerActions } from './McpServerDetail';
import { McpServerEditor } from './McpServerEditor';
import { McpConfigPaths, McpNotices, McpPageHeader, McpServerList, type McpTab } from './McpPageSections';
import {
  editScopeOf,
  isEditable,
  mcpErrorText,
  useComputerMcp,
  useMcpCatalog,
  useMcpPrefs,
  useOperation,
  useRowOperations,
  useRemoteDevice,
  useToolGroupOn,
} from './mcpPageState';
import { useServices } from '../view/services/ServicesProvider';
import { useMcpNavigation, type McpSearch } from './mcpNavigation';

export { validateMcpSearch, type McpSearch } from './mcpNavigation';

const SPLIT_MIN_WIDTH = 1040;

/** A new chat whose composer is prefilled with the guided-setup request. */
export function useStartAiSetup() {
  const navigate = useNavigate();
  return useCallback(() => {
    setPendingDraft('');
    setPendingComposerPrompt(translate('mcp:aiCreate.examplePrompt'));
    void navigate({ to: '/chat/$sessionId', params: { sessionId: 'new' } });
  }, [navigate]);
}

export function McpPage({ search }: { search: McpSearch }) {
  const { t } = useT();
  const env = useServices().mcpPage;
  const phone = useIsPhone();
  const remote = useRemoteDevice();
  const groupOn = useToolGroupOn();
  const computer = useComputerMcp();
  useMcpPrefs();
  const state = useMcpCatalog();
  const { catalog, loading, loaded, error, workspace } = state;
  const phoneLocal = !remote && getCapabilities().family === 'mobile';
  const box = useRef<HTMLDivElement>(null);
  const width = useElementWidth(box);
  const servers = catalog.servers;
  const split = !phone && width >= SPLIT_MIN_WIDTH && servers.length > 0;
  const [tab, setTab] = useState<McpTab>('all');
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
      await removeMcpServer(computer.native, {
        scope: editScopeOf(server),
        ...(workspace ? { workspace } : {}),
        name: server.name,
      });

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

  const setting = { phone, remote, phoneLocal };
  const addNew = () => go({ edit: 'new' });
  const header = (
    <McpPageHeader
      setting={setting}
      servers={servers}
      loading={loading}
      onRefresh={() => void state.reload()}
      onAdd={addNew}
      onAiSetup={startAiSetup}
    />
  );
  const notices = <McpNotices error={error} remote={remote} groupOn={groupOn} />;
  const list = (
    <McpServerList
      setting={setting}
      servers={servers}
      tab={tab}
      onTab={setTab}
      selectedName={split ? (search.server ?? servers[0]?.name) : undefined}
      status={{ loaded, loading, error }}
      actionsFor={(server) => actionsFor(server, rowOps(server.name))}
      onOpen={(server) => go({ server: server.name }, split)}
      onAdd={addNew}
      onAiSetup={startAiSetup}
    />
  );
  const paths = <McpConfigPaths paths={catalog.configPaths} remote={remote} />;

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
