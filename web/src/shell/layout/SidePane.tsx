/** The tabbed pane on the right of the conversation: docked and resizable on the desktop, a sheet elsewhere. */
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useNavigate, useSearch } from '@tanstack/react-router';
import { ErrorBoundary } from '../crash/ErrorBoundary';
import { formatShortcut } from './shortcuts';
import { ContextMenu, Menu, type MenuEntry } from '../ui/Menu';
import type { Workspace } from '../../core/workspace/workspaces';
import { fileKind } from '../../preview/fileKinds';
import { baseName } from '../../view/files/fileLinks';
import { filesStore } from '../../view/files/filesStore';
import { useFormFactor } from '../../view/hooks/useFormFactor';
import { useViewT } from '../../view/i18n';
import { PaneWidthContext } from '../../view/workbench/sidePane/paneWidth';
import { pathMenuEntries } from '../../view/workbench/files/fileActions';
import type { ComputerFiles } from '../../core/computer/activeComputer';
import { useActiveComputer } from '../../view/services/ServicesProvider';
import { SIDE_PANE_TABS, sidePaneBody, type SidePaneTab } from '../../view/workbench/sidePane/paneBodies';
import { ResizeHandle } from '../../view/ui/ResizeHandle';
import { useAndroidBack } from '../../view/ui/androidBackStack';
import {
  closePaneTab,
  closePaneTabs,
  closeSidePane,
  expandToggle,
  fileKeyOfTab,
  isFileTab,
  openPaneTab,
  reopenClosedTab,
  setSidePaneWidth,
  SIDE_PANE_MIN,
  sidePaneMaxWidth,
  sidePaneWidthFor,
} from '../../view/workbench/sidePane/sidePaneState';
import { select, useOfferedKinds, useSidePane } from '../../view/workbench/sidePane/useSidePane';
import { BoardAttentionDot } from '../../view/workbench/sidePane/BoardAttentionDot';
import { useBoardAttention } from '../../view/workbench/sidePane/boardAttention';
import { SidePaneRequestBridge } from '../../view/workbench/sidePane/SidePaneRequestBridge';
import { terminalRouteRequest, withoutTerminalRoute } from '../../view/workbench/sidePane/paneRequests';
import { registerFilesPane } from '../../view/workbench/files/registerFilesPane';

export const KIND_ICON: Record<SidePaneTab, string> = {
  files: '▤',
  changes: '±',
  terminal: '›_',
  workspace: '▦',
  visual: '◧',
  board: '▣',
};

export const KIND_SHORTCUT: Partial<Record<SidePaneTab, string>> = { files: 'mod+P', terminal: 'ctrl+`' };

const FILE_ICON: Record<string, string> = { image: '🖼', pdf: '📄', binary: '⬚', text: '≡' };

/** The element id of a tab's body: every character outside [A-Za-z0-9_-] becomes "_". */
export function paneElementId(id: string, part: 'tab' | 'body'): string {
  return `codex-pane-${id.replace(/[^A-Za-z0-9_-]/g, '_')}-${part}`;
}

function tabLabel(id: string, t: (k: string) => string): string {
  if (!isFileTab(id)) return t(`sidePane.kinds.${id}`);
  const key = fileKeyOfTab(id);
  const path = key.slice(key.lastIndexOf('::') + 2);
  return baseName(path) || path;
}

function tabIcon(id: string): string {
  if (!isFileTab(id)) return KIND_ICON[id as SidePaneTab] ?? '•';
  return FILE_ICON[fileKind(fileKeyOfTab(id))] ?? '≡';
}

function filePathOfTab(id: string): { workspacePath: string; path: string } {
  const key = fileKeyOfTab(id);
  const at = key.lastIndexOf('::');
  return { workspacePath: key.slice(0, at), path: key.slice(at + 2) };
}

/** The menu of one tab: close variants, reopen, and for a file tab its paths and the reveal item. */
export function paneTabMenuEntries(
  target: string | null,
  tabs: readonly string[],
  canReopen: boolean,
  t: (k: string) => string,
  computerFiles: ComputerFiles,
): MenuEntry[] {
  const index = target ? tabs.indexOf(target) : -1;
  const isTab = index >= 0;
  const files = tabs.filter(isFileTab);
  const entries: MenuEntry[] = [
    { label: t('sidePane.menu.close'), disabled: !isTab, onSelect: () => target && closePaneTab(target) },
    {
      label: t('sidePane.menu.closeOthers'),
      disabled: !isTab || tabs.length < 2,
      onSelect: () => closePaneTabs(tabs.filter((id) => id !== target)),
    },
    { label: t('sidePane.menu.closeLeft'), disabled: index <= 0, onSelect: () => closePaneTabs(tabs.slice(0, index)) },
    {
      label: t('sidePane.menu.closeRight'),
      disabled: !isTab || index === tabs.length - 1,
      onSelect: () => closePaneTabs(tabs.slice(index + 1)),
    },
    { label: t('sidePane.menu.closeFiles'), disabled: files.length === 0, onSelect: () => closePaneTabs(files) },
    { label: t('sidePane.menu.closeAll'), disabled: tabs.length === 0, onSelect: () => closePaneTabs(tabs) },
    { label: t('sidePane.menu.reopen'), disabled: !canReopen, onSelect: reopenClosedTab },
  ];
  if (target && isFileTab(target)) {
    const { workspacePath, path } = filePathOfTab(target);
    entries.push({ kind: 'separator' }, ...pathMenuEntries(computerFiles, workspacePath, path));
  }
  return entries;
}

export function PaneChooser({ kinds }: { kinds: readonly SidePaneTab[] }) {
  const t = useViewT();
  return (
    <div className="flex flex-1 items-start justify-center overflow-auto p-6" data-testid="codex-pane-chooser">
      <ul className="flex w-full max-w-[576px] flex-col gap-1">
        {kinds.map((kind, i) => (
          <li key={kind} className="qv-stagger" style={{ ['--codex-stagger' as string]: i }}>
            <button
              type="button"
              className="flex w-full items-center gap-3 rounded-lg px-3 py-2 text-left text-sm hover:bg-[var(--qv-hover)]"
              data-testid={`codex-pane-choose-${kind}`}
              onClick={() => openPaneTab(kind)}
            >
              <span aria-hidden className="w-5 text-center">
                {KIND_ICON[kind]}
              </span>
              <span className="flex-1">{t(`sidePane.kinds.${kind}`)}</span>
              {KIND_SHORTCUT[kind] && (
                <kbd className="text-xs text-[var(--qv-muted)]">{formatShortcut(KIND_SHORTCUT[kind])}</kbd>
              )}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

function SidePaneTabBar({
  docked,
  expanded,
  onToggleExpand,
  workspaceId,
}: {
  docked: boolean;
  expanded: boolean;
  onToggleExpand: () => void;
  workspaceId: string | null;
}) {
  const t = useViewT();
  const computer = useActiveComputer();
  const pane = useSidePane();
  const attention = useBoardAttention(workspaceId);
  const kinds = useOfferedKinds();
  const strip = useRef<HTMLDivElement>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; id: string } | null>(null);
  const middle = useRef<string | null>(null);

  useEffect(() => {
    strip.current?.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [pane.activeId, pane.tabs.length]);

  const addEntries: MenuEntry[] = [
    {
      label: `${t('sidePane.openFile')}  ${formatShortcut('mod+P')}`,
      testId: 'side-pane-add-file',
      onSelect: () => {
        if (!pane.tabs.some((id) => id === 'files' || isFileTab(id))) openPaneTab('files');
        filesStore.getState().setQuickOpen(true);
      },
    },
    { kind: 'separator' },
    ...kinds
      .filter((k) => k !== 'files' && !pane.tabs.includes(k))
      .map((k): MenuEntry => ({
        label: KIND_SHORTCUT[k]
          ? `${t(`sidePane.kinds.${k}`)}  ${formatShortcut(KIND_SHORTCUT[k])}`
          : t(`sidePane.kinds.${k}`),
        testId: `side-pane-add-${k}`,
        onSelect: () => openPaneTab(k),
      })),
  ];

  return (
    <div className="flex h-[46px] shrink-0 items-center gap-1 border-b border-[var(--qv-border)] px-1">
      <div
        ref={strip}
        role="tablist"
        aria-label={t('sidePane.label')}
        className="flex min-w-0 flex-1 items-center gap-1 overflow-x-auto"
        onWheel={(event) => {
          if (Math.abs(event.deltaY) > Math.abs(event.deltaX) && strip.current)
            strip.current.scrollLeft += event.deltaY;
        }}
      >
        {pane.tabs.map((id) => {
          const active = id === pane.activeId;
          const label = tabLabel(id, t);
          return (
            <div
              key={id}
              className={`group flex h-8 min-w-[90px] max-w-[160px] shrink-0 items-center gap-1 rounded-md px-2 text-xs ${active ? 'bg-[var(--qv-hover)] font-medium' : 'hover:bg-[var(--qv-hover)]'}`}
              data-testid="side-pane-tab"
              data-tab-id={id}
              onMouseDown={(event) => {
                if (event.button === 1) {
                  event.preventDefault();
                  middle.current = id;
                }
              }}
              onMouseUp={(event) => {
                if (event.button === 1 && middle.current === id) closePaneTab(id);
                middle.current = null;
              }}
              onContextMenu={(event) => {
                event.preventDefault();
                setMenu({ x: event.clientX, y: event.clientY, id });
              }}
            >
              <button
                type="button"
                role="tab"
                id={paneElementId(id, 'tab')}
                aria-selected={active}
                aria-controls={paneElementId(id, 'body')}
                title={isFileTab(id) ? filePathOfTab(id).path : label}
                className="flex min-w-0 flex-1 items-center gap-1 truncate"
                onClick={() => select(id)}
              >
                <span aria-hidden>{tabIcon(id)}</span>
                <span className="truncate">{label}</span>
                {id === 'board' && !active ? <BoardAttentionDot attention={attention} /> : null}
              </button>
              <button
                type="button"
                className={`qv-icon-btn shrink-0 ${active ? '' : 'opacity-0 group-hover:opacity-100'}`}
                aria-label={t('sidePane.close', { name: label })}
                onClick={() => closePaneTab(id)}
              >
                ×
              </button>
            </div>
          );
        })}
      </div>
      <Menu
        label={t('sidePane.addTab')}
        testId="side-pane-add"
        trigger={<span aria-hidden>+</span>}
        entries={addEntries}
      />
      {(pane.tabs.length > 0 || pane.canReopenClosed) && (
        <Menu
          label={t('sidePane.tabActions')}
          testId="side-pane-tab-actions"
          trigger={<span aria-hidden>⋯</span>}
          entries={paneTabMenuEntries(pane.activeId, pane.tabs, pane.canReopenClosed, t, computer.files)}
        />
      )}
      {docked && (
        <button
          type="button"
          className="qv-icon-btn"
          aria-label={t(expanded ? 'sidePane.restore' : 'sidePane.expand')}
          title={t(expanded ? 'sidePane.restore' : 'sidePane.expand')}
          data-testid="side-pane-expand"
          onClick={onToggleExpand}
        >
          {expanded ? '⇥' : '⇤'}
        </button>
      )}
      <button
        type="button"
        className="qv-icon-btn"
        aria-label={t('sidePane.closePane')}
        title={t('sidePane.closePane')}
        data-testid="side-pane-close"
        onClick={closeSidePane}
      >
        ✕
      </button>
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          label={tabLabel(menu.id, t)}
          entries={paneTabMenuEntries(menu.id, pane.tabs, pane.canReopenClosed, t, computer.files)}
          onClose={() => setMenu(null)}
          testId="pane-tab-menu"
        />
      )}
    </div>
  );
}

function PaneBody({
  activeId,
  sessionId,
  workspace,
  column,
}: {
  activeId: string | null;
  sessionId: string | null;
  workspace: Workspace | null;
  column: boolean;
}) {
  const kinds = useOfferedKinds();
  const kind: SidePaneTab | null = activeId === null ? null : isFileTab(activeId) ? 'files' : (activeId as SidePaneTab);
  const Body = kind && kinds.includes(kind) ? sidePaneBody(kind) : undefined;
  const id = Body ? activeId! : 'chooser';
  return (
    <div
      role="tabpanel"
      id={paneElementId(id, 'body')}
      aria-labelledby={Body ? paneElementId(id, 'tab') : undefined}
      className="flex min-h-0 flex-1 flex-col"
    >
      <ErrorBoundary name={`side-pane:${id}`} variant="region" resetKeys={[id]}>
        {Body ? (
          <Body sessionId={sessionId} workspace={workspace} column={column} active />
        ) : (
          <PaneChooser kinds={SIDE_PANE_TABS.filter((k) => kinds.includes(k))} />
        )}
      </ErrorBoundary>
    </div>
  );
}

/** The width of the pane's parent row, measured while docked and open; the viewport until then. */
function useRowWidth(element: HTMLElement | null, active: boolean): number {
  const [width, setWidth] = useState(() => (typeof window === 'undefined' ? 1280 : window.innerWidth));
  useLayoutEffect(() => {
    const parent = element?.parentElement;
    if (!active || !parent || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(parent.getBoundingClientRect().width));
    observer.observe(parent);
    setWidth(parent.getBoundingClientRect().width || window.innerWidth);
    return () => observer.disconnect();
  }, [element, active]);
  return width;
}

const CLOSE_MS = 420;
const WIDE_SHEET: readonly string[] = ['terminal', 'changes', 'visual', 'board'];

export interface SidePaneProps {
  sessionId: string | null;
  workspace: Workspace | null;
  /** The pane is a sheet: column mode (the two-column session panel) or a narrow form. */
  column: boolean;
}

export function SidePane({ sessionId, workspace, column }: SidePaneProps) {
  const formFactor = useFormFactor();
  const docked = formFactor === 'desktop' && !column;
  const pane = useSidePane();
  return docked ? (
    <DockedSidePane pane={pane} sessionId={sessionId} workspace={workspace} />
  ) : (
    <SheetSidePane pane={pane} sessionId={sessionId} workspace={workspace} />
  );
}

type Pane = ReturnType<typeof useSidePane>;

interface PaneFormProps {
  pane: Pane;
  sessionId: string | null;
  workspace: Workspace | null;
}

function DockedSidePane({ pane, sessionId, workspace }: PaneFormProps) {
  const t = useViewT();
  const [element, setElement] = useState<HTMLElement | null>(null);
  const [mounted, setMounted] = useState(pane.open);
  const [entered, setEntered] = useState(false);
  const [dragWidth, setDragWidth] = useState<number | null>(null);
  const remembered = useRef<number | null>(null);
  const viewport = typeof window === 'undefined' ? 1280 : window.innerWidth;
  const row = useRowWidth(element, pane.open && mounted);
  const max = sidePaneMaxWidth(viewport, row);
  const target = dragWidth ?? sidePaneWidthFor(pane.widthPref, viewport, row);
  const closing = mounted && !pane.open;

  useEffect(() => {
    if (pane.open) {
      setMounted(true);
      const frame = requestAnimationFrame(() => setEntered(true));
      return () => cancelAnimationFrame(frame);
    }
    setEntered(false);
    const timer = setTimeout(() => setMounted(false), CLOSE_MS);
    return () => clearTimeout(timer);
  }, [pane.open]);

  if (!mounted) return null;
  const width = pane.open && entered ? target : 0;
  const toggleExpand = () => {
    const next = expandToggle(target, max, pane.widthPref, remembered.current);
    remembered.current = next.remember;
    setSidePaneWidth(next.store);
  };
  return (
    <>
      {!closing && (
        <ResizeHandle
          paneSide="right"
          keyStep={16}
          label={t('sidePane.resize')}
          width={target}
          min={SIDE_PANE_MIN}
          max={max}
          onResize={setDragWidth}
          onDragging={(on) => !on && setDragWidth(null)}
          onCommit={(w) => {
            setDragWidth(null);
            setSidePaneWidth(w);
          }}
          testId="side-pane-resize"
        />
      )}
      <aside
        ref={setElement}
        aria-label={t('sidePane.label')}
        data-testid="codex-side-pane"
        data-tab={pane.tab ?? 'chooser'}
        data-active={pane.activeId ?? ''}
        data-enter={entered ? undefined : ''}
        data-closing={closing ? '' : undefined}
        aria-hidden={closing || undefined}
        inert={closing || undefined}
        className="flex min-h-0 shrink-0 flex-col overflow-hidden border-l border-[var(--qv-border)] bg-[var(--qv-surface)]"
        style={{ width, transition: dragWidth === null ? 'width 220ms ease' : 'none' }}
        onTransitionEnd={() => closing && setMounted(false)}
      >
        <div className="flex min-h-0 flex-1 flex-col" style={{ width: Math.max(0, target - 1) }}>
          <SidePaneTabBar
            docked
            expanded={target >= max}
            onToggleExpand={toggleExpand}
            workspaceId={workspace?.id ?? null}
          />
          <PaneWidthContext.Provider value={target - 1}>
            <PaneBody activeId={pane.activeId} sessionId={sessionId} workspace={workspace} column={false} />
          </PaneWidthContext.Provider>
        </div>
      </aside>
    </>
  );
}

function SheetSidePane({ pane, sessionId, workspace }: PaneFormProps) {
  const t = useViewT();
  useAndroidBack(pane.open, closeSidePane);
  useEffect(() => {
    if (!pane.open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !event.defaultPrevented) closeSidePane();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [pane.open]);
  if (!pane.open) return null;
  const width = WIDE_SHEET.includes(pane.tab ?? '') ? 560 : 420;
  const viewport = typeof window === 'undefined' ? 1280 : window.innerWidth;
  const shown = Math.min(width, Math.floor(viewport * 0.94));
  return (
    <div className="fixed inset-0 z-50" role="presentation">
      <button
        type="button"
        aria-label={t('sidePane.closePane')}
        className="absolute inset-0 bg-black/30"
        onClick={closeSidePane}
      />
      <aside
        role="dialog"
        aria-label={t('sidePane.label')}
        data-testid="codex-side-pane"
        data-tab={pane.tab ?? 'chooser'}
        data-active={pane.activeId ?? ''}
        className="qv-sheet-right absolute inset-y-0 right-0 flex flex-col bg-[var(--qv-surface)] shadow-xl"
        style={{ width: shown, maxWidth: '94vw' }}
      >
        <SidePaneTabBar
          docked={false}
          expanded={false}
          onToggleExpand={() => undefined}
          workspaceId={workspace?.id ?? null}
        />
        <PaneWidthContext.Provider value={shown}>
          <PaneBody activeId={pane.activeId} sessionId={sessionId} workspace={workspace} column />
        </PaneWidthContext.Provider>
      </aside>
    </div>
  );
}

registerFilesPane();

/** The codex layout's side-pane host: the pane with its request bridge. */
/** The route's request to show a terminal run; on a phone the terminal page answers it instead. */
function useTerminalRoute(): { request: { runId?: string } | null; clear: () => void } {
  const formFactor = useFormFactor();
  const search = useSearch({ strict: false }) as Record<string, unknown>;
  const navigate = useNavigate();
  const request = formFactor === 'desktop' ? terminalRouteRequest(search) : null;
  const clear = () =>
    void navigate({
      to: '.',
      search: (prev: Record<string, unknown>) => withoutTerminalRoute(prev),
      replace: true,
    } as never);
  return { request, clear };
}

export function SidePaneHost(props: SidePaneProps) {
  const route = useTerminalRoute();
  return (
    <>
      <SidePaneRequestBridge
        sessionId={props.sessionId}
        workspaceId={props.workspace?.id ?? null}
        terminalRoute={route.request}
        onTerminalRouteTaken={route.clear}
      />
      <SidePane {...props} />
    </>
  );
}
