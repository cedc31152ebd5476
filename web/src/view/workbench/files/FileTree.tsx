/** The folders of the current workspace, listed on demand; files open in the viewer. */
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useStore } from 'zustand';
import { ContextMenu, useContextMenu, type MenuEntry } from '../../ui/Menu';
import { formatShortcut } from '../../ui/formatShortcut';
import { useEditorApps } from '../../files/editorApps';
import { filesStore } from '../../files/filesStore';
import { useViewT } from '../../i18n';
import { useActiveComputer, useComputerBridge } from '../../services/ServicesProvider';
import {
  absolutePathOf,
  editorEntries,
  openWithSystem,
  pathMenuEntries,
  referenceInComposer,
  revealFile,
} from './fileActions';
import {
  asDirEntries,
  fromDirEntries,
  TREE_PAGE,
  treeEntries,
  treeRows,
  type TreeEntry,
  type TreeRow,
} from './treeRows';

export interface FileTreeProps {
  workspacePath: string;
  roots?: readonly string[];
  name?: string;
  className?: string;
  onOpened?: () => void;
}

const lastSegment = (p: string) => p.replace(/\/+$/, '').split('/').pop() ?? p;

/** Lists one folder of `root` into the files store, marking it loading meanwhile. */
function useDirLoader(root: string) {
  const [loading, setLoading] = useState<ReadonlySet<string>>(new Set());
  const [rootError, setRootError] = useState<string | null>(null);
  const bridge = useComputerBridge();
  const list = useCallback(
    async (folder: string) => {
      setLoading((s) => new Set(s).add(folder));
      try {
        const answer = await bridge.workspaceListDir(root, folder, TREE_PAGE);
        filesStore.getState().setDirEntries(root, folder, asDirEntries(treeEntries(folder, answer)));
        if (!folder) setRootError(null);
      } catch (error) {
        // Subfolders fail silently; the root shows why.
        if (!folder) setRootError(error instanceof Error && error.message ? error.message : '');
      } finally {
        setLoading((s) => {
          const next = new Set(s);
          next.delete(folder);
          return next;
        });
      }
    },
    [bridge, root],
  );
  return { loading, rootError, list };
}

function RootRows({
  root,
  showHidden,
  refresh,
  onOpened,
}: {
  root: string;
  showHidden: boolean;
  /** Bumped by "Refresh": every expanded folder, then the root, is listed again. */
  refresh: number;
  onOpened?: (() => void) | undefined;
}) {
  const t = useViewT();
  const loadedRaw = useStore(filesStore, (s) => s.loaded[root]);
  const expanded = useStore(filesStore, (s) => s.expanded[root]);
  const selected = useStore(filesStore, (s) => s.selected);
  const { loading, rootError, list } = useDirLoader(root);
  const loaded = useMemo(() => {
    const out: Record<string, TreeEntry[]> = {};
    for (const [folder, entries] of Object.entries(loadedRaw ?? {})) out[folder] = fromDirEntries(entries);
    return out;
  }, [loadedRaw]);
  const expandedList = useMemo(() => expanded ?? [], [expanded]);

  useEffect(() => {
    void (async () => {
      if (refresh > 0) for (const folder of filesStore.getState().expanded[root] ?? []) await list(folder);
      await list('');
    })();
  }, [list, refresh, root]);
  useEffect(() => {
    for (const folder of expandedList) if (!loaded[folder] && !loading.has(folder)) void list(folder);
    // Only a change of the expanded folders asks for new listings.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [expandedList]);

  const rows = useMemo(() => treeRows(loaded, expandedList, showHidden), [loaded, expandedList, showHidden]);
  const menu = useContextMenu();
  const [menuRow, setMenuRow] = useState<TreeRow | null>(null);
  const computer = useActiveComputer();
  const { files } = computer;
  const editors = useEditorApps(!!menu.menu, files);

  if (!loaded[''] && rootError === null)
    return (
      <div className="flex flex-col gap-2 p-2" aria-busy="true">
        {[70, 55, 62].map((w) => (
          <div key={w} className="qv-shimmer h-3 rounded bg-[var(--qv-hover)]" style={{ width: `${w}%` }} />
        ))}
      </div>
    );
  if (!loaded[''] && rootError !== null)
    return <p className="p-2 text-xs text-[var(--qv-danger)]">{rootError || t('fileView.readRootFailed')}</p>;
  if (rows.length === 0) return <p className="p-2 text-xs text-[var(--qv-muted)]">{t('fileView.empty')}</p>;

  const press = (row: TreeRow) => {
    const store = filesStore.getState();
    store.setSelected(row.path);
    if (row.isDir) {
      store.toggleExpanded(root, row.path);
      return;
    }
    store.openFile({ workspacePath: root, path: row.path });
    onOpened?.();
  };
  const entriesFor = (row: TreeRow): MenuEntry[] => {
    const abs = absolutePathOf(root, row.path);
    const list: MenuEntry[] = [];
    if (!row.isDir)
      list.push(
        { label: t('fileView.openInViewer'), onSelect: () => press(row) },
        { label: t('fileView.insertReference'), onSelect: () => void referenceInComposer(row.path) },
      );
    const paths = pathMenuEntries(files, root, row.path).filter((e) => !('testId' in e && e.testId === 'menu-reveal'));
    list.push(...paths);
    if (files.opensWithLocalApps)
      list.push(
        { kind: 'separator' },
        { label: t('sidePane.menu.reveal'), onSelect: () => revealFile(files, abs) },
        { label: t('fileView.openSystem'), onSelect: () => openWithSystem(computer, abs) },
        ...editorEntries(files, abs, editors),
      );
    return list;
  };

  return (
    <div role="tree">
      {rows.map((row) => (
        <button
          key={row.path}
          type="button"
          role="treeitem"
          aria-expanded={row.isDir ? row.expanded : undefined}
          aria-selected={selected === row.path}
          title={row.path}
          data-path={row.path}
          data-testid="file-tree-row"
          className={`flex h-6 w-full items-center gap-1 truncate rounded text-left text-xs hover:bg-[var(--qv-hover)] ${selected === row.path ? 'bg-[var(--qv-selected,var(--qv-hover))] font-medium' : ''}`}
          style={{ paddingLeft: 6 + 12 * row.depth }}
          onClick={() => press(row)}
          onContextMenu={(event) => {
            setMenuRow(row);
            menu.onContextMenu(event);
          }}
        >
          <span aria-hidden className="w-3 shrink-0 text-[var(--qv-muted)]">
            {row.isDir ? (loading.has(row.path) ? '◌' : row.expanded ? '▾' : '▸') : ''}
          </span>
          <span className="truncate">{row.name}</span>
        </button>
      ))}
      {menu.menu && menuRow && (
        <ContextMenu
          x={menu.menu.x}
          y={menu.menu.y}
          label={menuRow.name}
          entries={entriesFor(menuRow)}
          onClose={menu.close}
        />
      )}
    </div>
  );
}

export function FileTree({ workspacePath, roots, name, className, onOpened }: FileTreeProps) {
  const t = useViewT();
  const [showHidden, setShowHidden] = useState(false);
  const [refresh, setRefresh] = useState(0);
  const [collapsed, setCollapsed] = useState<ReadonlySet<number>>(new Set());
  const list = roots && roots.length ? [...roots] : workspacePath ? [workspacePath] : [];
  if (list.length === 0 || list[0]!.startsWith('web'))
    return (
      <div className={className} data-testid="file-tree">
        <p className="p-3 text-xs text-[var(--qv-muted)]">{t('fileView.noWorkspace')}</p>
      </div>
    );
  const title = name || lastSegment(list[0]!);
  return (
    <div className={`flex min-h-0 flex-col ${className ?? ''}`}>
      <div className="flex h-8 shrink-0 items-center gap-1 px-2 text-xs">
        <span className="min-w-0 flex-1 truncate font-medium" title={list.join('\n')}>
          {title}
          {list.length > 1 && ` · ${t('fileView.folders', { count: list.length })}`}
        </span>
        <button
          type="button"
          className="qv-icon-btn"
          aria-label={t('fileView.search')}
          title={t('fileView.searchTip', { keys: formatShortcut('mod+P') })}
          onClick={() => filesStore.getState().setQuickOpen(true)}
        >
          ⌕
        </button>
        <button
          type="button"
          className="qv-icon-btn"
          aria-label={t('fileView.showAll')}
          aria-pressed={showHidden}
          title={t(showHidden ? 'fileView.hideHiddenTip' : 'fileView.showHiddenTip')}
          onClick={() => setShowHidden((v) => !v)}
        >
          ◐
        </button>
        <button
          type="button"
          className="qv-icon-btn"
          aria-label={t('fileView.refresh')}
          title={t('fileView.refreshTip')}
          onClick={() => setRefresh((n) => n + 1)}
        >
          ↻
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-auto px-1 pb-2" data-testid="file-tree">
        {list.length === 1 ? (
          <RootRows root={list[0]!} showHidden={showHidden} refresh={refresh} onOpened={onOpened} />
        ) : (
          list.map((root, i) => (
            <section key={root} data-testid={`file-tree-root-${i}`}>
              <button
                type="button"
                className="flex h-6 w-full items-center gap-1 text-left text-xs font-medium"
                aria-expanded={!collapsed.has(i)}
                onClick={() =>
                  setCollapsed((s) => {
                    const next = new Set(s);
                    if (next.has(i)) next.delete(i);
                    else next.add(i);
                    return next;
                  })
                }
              >
                {collapsed.has(i) ? '▸' : '▾'} {lastSegment(root)}
              </button>
              {!collapsed.has(i) && (
                <RootRows root={root} showHidden={showHidden} refresh={refresh} onOpened={onOpened} />
              )}
            </section>
          ))
        )}
      </div>
    </div>
  );
}
