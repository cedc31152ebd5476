/** Where the workspace panel appears: a docked, resizable pane on desktops, a sheet in column mode, a page on phones. */
import { AlertTriangle, FolderCog } from 'lucide-react';
import { useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { useElementWidth } from '../../hooks/useElementWidth';
import { useFormFactor, useIsPhone } from '../../hooks/useFormFactor';
import { useUiStore } from '../../hooks/useUiStore';
import { useCachedInspection, useWorkspaceInspection } from './inspectionCache';
import { useWorkspacesDoc } from './panelEnvironment';
import { workspacePaneWidth } from '../terminal/paneWidth';
import { WorkspacePanel, WorkspacePanelHeader } from './WorkspacePanel';
import { useWorkspacePageRoute } from './workspacePageRoute';
import { useWorkspacesT } from './workspaceT';
import { useServices } from '../../services/ServicesProvider';

/** The toolbar button: label and tooltip name the workspace and its problem count; reads the cache only. */
export function WorkspacePanelToggle({ workspaceId, name }: { workspaceId: string | null; name: string }) {
  const t = useWorkspacesT();
  const docked = useUiStore((s) => s.workspacePanelOpen);
  // On phones the panel is a page of its own, kept in the route.
  const phone = useIsPhone();
  const page = useWorkspacePageRoute();
  const open = phone ? page.open : docked;
  const view = useCachedInspection(useServices().workspacePanel.inspections, workspaceId);
  const problems = view?.problems.length ?? 0;
  const label = [t('panel.toggle'), name, problems ? t('panel.issues', { count: problems }) : '']
    .filter(Boolean)
    .join(' · ');
  return (
    <button
      type="button"
      className="qv-ws-icon qv-ws-toggle"
      aria-label={label}
      title={label}
      aria-pressed={open}
      data-testid="workspace-panel-toggle"
      onClick={() => {
        if (!phone) useUiStore.getState().toggleWorkspacePanel();
        else if (open) page.close();
        else page.openPage();
      }}
    >
      <FolderCog size={15} aria-hidden />
      {problems ? <AlertTriangle size={9} className="qv-ws-dot" aria-hidden /> : null}
    </button>
  );
}

function ResizeGrip({ width, max, onResize }: { width: number; max: number; onResize: (px: number) => void }) {
  const t = useWorkspacesT();
  const start = useRef<{ x: number; width: number } | null>(null);
  const clamp = (px: number) => Math.min(max, Math.max(320, Math.round(px)));
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={t('panel.resize')}
      aria-valuemin={320}
      aria-valuemax={max}
      aria-valuenow={width}
      tabIndex={0}
      className="qv-ws-grip"
      onPointerDown={(event: PointerEvent) => {
        start.current = { x: event.clientX, width };
        (event.target as Element).setPointerCapture?.(event.pointerId);
      }}
      onPointerMove={(event: PointerEvent) => {
        if (start.current) onResize(clamp(start.current.width + (start.current.x - event.clientX)));
      }}
      onPointerUp={() => {
        start.current = null;
      }}
      onKeyDown={(event: KeyboardEvent) => {
        if (event.key === 'ArrowLeft') onResize(clamp(width + 16));
        if (event.key === 'ArrowRight') onResize(clamp(width - 16));
      }}
    />
  );
}

export function WorkspacePanelHost({
  workspaceId,
  sessionId = null,
  column = false,
  fileViewerShown = false,
}: {
  workspaceId: string | null;
  sessionId?: string | null;
  column?: boolean;
  fileViewerShown?: boolean;
}) {
  const t = useWorkspacesT();
  const env = useServices().workspacePanel;
  const docked = useUiStore((s) => s.workspacePanelOpen);
  const page = useWorkspacePageRoute();
  const preference = useUiStore((s) => s.workspacePanelWidth);
  const manualOrder = useUiStore((s) => s.workspaceSort === 'manual');
  const formFactor = useFormFactor();
  const open = formFactor === 'phone' ? page.open : docked;
  const doc = useWorkspacesDoc(env.store);
  const workspace = doc?.workspaces.find((w) => w.id === workspaceId) ?? null;
  const { state, reload } = useWorkspaceInspection(env.inspections, workspace?.id, open);
  const anchor = useRef<HTMLDivElement>(null);
  const measured = useElementWidth(anchor);
  const [dragWidth, setDragWidth] = useState<number | null>(null);
  const close = () => (formFactor === 'phone' ? page.close() : useUiStore.getState().toggleWorkspacePanel(false));
  const header = (phone: boolean) => (
    <WorkspacePanelHeader
      phone={phone}
      loading={state.phase === 'loading'}
      device={env.remoteDevice?.()?.name}
      onReload={reload}
      onClose={close}
    />
  );
  const body = (
    <WorkspacePanel
      workspace={workspace}
      doc={doc}
      state={state}
      env={env}
      sessionId={sessionId}
      manualOrder={manualOrder}
      onClose={close}
    />
  );
  if (!open) return <div ref={anchor} hidden />;
  if (formFactor === 'phone') {
    return (
      <div role="dialog" aria-label={t('panel.title')} className="qv-ws-phone" data-testid="workspace-panel-phone">
        {header(true)}
        <div className="qv-ws-scroll">{body}</div>
      </div>
    );
  }
  if (formFactor !== 'desktop' || column) {
    return (
      <div role="dialog" className="qv-ws-sheet" data-testid="workspace-panel-sheet">
        {header(false)}
        <div className="qv-ws-scroll">{body}</div>
      </div>
    );
  }
  // The anchor is the row the pane sits in: its parent element's width decides the pane's maximum.
  const row = anchor.current?.parentElement?.getBoundingClientRect().width || measured || null;
  const { max, width } = workspacePaneWidth({
    preferred: dragWidth ?? preference,
    rowWidth: row ?? undefined,
    viewerVisible: fileViewerShown,
  });
  return (
    <>
      <ResizeGrip
        width={width}
        max={max}
        onResize={(px) => {
          setDragWidth(px);
          useUiStore.getState().setWorkspacePanelWidth(px);
        }}
      />
      <aside className="qv-ws-docked" style={{ width }} data-testid="workspace-panel-pane" ref={anchor}>
        {header(false)}
        <div className="qv-ws-scroll">{body}</div>
      </aside>
    </>
  );
}
