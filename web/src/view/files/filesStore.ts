/** The file tree's expanded folders and listings, and the open files of the file viewer. */
import { create } from 'zustand';

export interface OpenFile {
  workspacePath: string;
  path: string;
  line?: number;
  view?: 'source' | 'preview';
}

export interface DirEntry {
  name: string;
  path: string;
  is_dir?: boolean;
}

export interface FilesState {
  layoutMode: 'chat' | 'edit';
  expanded: Record<string, string[]>;
  loaded: Record<string, Record<string, DirEntry[]>>;
  selected: string;
  open: OpenFile[];
  activeKey: string;
  viewerOpen: boolean;
  quickOpenOpen: boolean;
  treePopoverOpen: boolean;
  openNonce: number;
  composerInsert?: { text: string; nonce: number };
  setLayoutMode(mode: 'chat' | 'edit'): void;
  setSelected(path: string): void;
  toggleExpanded(workspace: string, folder: string): void;
  setDirEntries(workspace: string, folder: string, entries: DirEntry[]): void;
  revealPath(workspace: string, path: string): void;
  revealDir(workspace: string, folder: string): void;
  openFile(file: OpenFile): void;
  closeFile(key: string): void;
  closeAllFiles(): void;
  setFileView(key: string, view: 'source' | 'preview'): void;
  setActive(key: string): void;
  setViewerOpen(open: boolean): void;
  setQuickOpen(open: boolean): void;
  setTreePopoverOpen(open: boolean): void;
  insertIntoComposer(text: string): void;
}

export const FILES_STORAGE_KEY = 'quorvik.files';

export function openFileKey(file: Pick<OpenFile, 'workspacePath' | 'path'>): string {
  return `${file.workspacePath}::${file.path}`;
}

export function defaultFileView(file: OpenFile): 'source' | 'preview' {
  return file.view ?? (file.line !== undefined ? 'source' : 'preview');
}

function storedLayoutMode(): 'chat' | 'edit' {
  try {
    const raw = JSON.parse(localStorage.getItem(FILES_STORAGE_KEY) ?? '{}') as { layoutMode?: unknown };
    return raw.layoutMode === 'edit' ? 'edit' : 'chat';
  } catch {
    return 'chat';
  }
}

function ancestors(path: string): string[] {
  const parts = path.split('/').filter(Boolean);
  return parts.slice(0, -1).map((_, i) => parts.slice(0, i + 1).join('/'));
}

function addExpanded(current: string[] | undefined, folders: string[]): string[] {
  const list = [...(current ?? [])];
  for (const folder of folders) if (!list.includes(folder)) list.push(folder);
  return list;
}

export const filesStore = create<FilesState>()((set, get) => ({
  layoutMode: typeof localStorage === 'undefined' ? 'chat' : storedLayoutMode(),
  expanded: {},
  loaded: {},
  selected: '',
  open: [],
  activeKey: '',
  viewerOpen: false,
  quickOpenOpen: false,
  treePopoverOpen: false,
  openNonce: 0,
  setLayoutMode: (layoutMode) => {
    set({ layoutMode });
    try {
      localStorage.setItem(FILES_STORAGE_KEY, JSON.stringify({ layoutMode }));
    } catch {
      // Storage may be unavailable; the mode then lasts for this page only.
    }
  },
  setSelected: (selected) => set({ selected }),
  toggleExpanded: (workspace, folder) => {
    const list = get().expanded[workspace] ?? [];
    const next = list.includes(folder) ? list.filter((f) => f !== folder) : [...list, folder];
    set({ expanded: { ...get().expanded, [workspace]: next } });
  },
  setDirEntries: (workspace, folder, entries) =>
    set({ loaded: { ...get().loaded, [workspace]: { ...(get().loaded[workspace] ?? {}), [folder]: entries } } }),
  revealPath: (workspace, path) =>
    set({
      expanded: { ...get().expanded, [workspace]: addExpanded(get().expanded[workspace], ancestors(path)) },
      selected: path,
    }),
  revealDir: (workspace, folder) =>
    set({
      expanded: {
        ...get().expanded,
        [workspace]: addExpanded(get().expanded[workspace], [...ancestors(folder), folder]),
      },
      selected: folder,
      treePopoverOpen: true,
    }),
  openFile: (file) => {
    const key = openFileKey(file);
    const open = [...get().open];
    const at = open.findIndex((f) => openFileKey(f) === key);
    if (at >= 0) {
      const existing = open[at]!;
      const view = file.view ?? (file.line !== undefined ? 'source' : existing.view);
      open[at] = { ...existing, ...(file.line !== undefined ? { line: file.line } : {}), ...(view ? { view } : {}) };
    } else open.push(file);
    set({ open, activeKey: key, viewerOpen: true, selected: file.path, openNonce: get().openNonce + 1 });
  },
  closeFile: (key) => {
    const { open, activeKey } = get();
    const at = open.findIndex((f) => openFileKey(f) === key);
    if (at < 0) return;
    const rest = open.filter((_, i) => i !== at);
    if (!rest.length) return set({ open: rest, activeKey: '', viewerOpen: false });
    const nextActive = activeKey === key ? openFileKey(rest[Math.min(at, rest.length - 1)]!) : activeKey;
    set({ open: rest, activeKey: nextActive });
  },
  closeAllFiles: () => set({ open: [], activeKey: '', viewerOpen: false }),
  setFileView: (key, view) => set({ open: get().open.map((f) => (openFileKey(f) === key ? { ...f, view } : f)) }),
  setActive: (activeKey) => set({ activeKey }),
  setViewerOpen: (viewerOpen) => set({ viewerOpen }),
  setQuickOpen: (quickOpenOpen) => set({ quickOpenOpen }),
  setTreePopoverOpen: (treePopoverOpen) => set({ treePopoverOpen }),
  insertIntoComposer: (text) => set({ composerInsert: { text, nonce: (get().composerInsert?.nonce ?? 0) + 1 } }),
}));
