/** The filterable tree of changed paths, the status letter, and the two-step confirm button. */
import { ChevronRight, FileImage, FileText, File as FileIcon } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { useViewT } from '../i18n';
import { compareFileNames } from '../../core/collator';

export interface ChangedTreeFile {
  path: string;
  status: string;
  adds?: number;
  dels?: number;
}

const LETTER: Record<string, string> = {
  added: 'A',
  artifact: 'A',
  deleted: 'D',
  renamed: 'R',
  untracked: 'U',
  conflict: '!',
};

export function StatusBadge({ status }: { status: string }) {
  return (
    <span className="qv-status-badge" data-status={status} data-testid="status-badge">
      {LETTER[status] ?? 'M'}
    </span>
  );
}

interface Folder {
  kind: 'folder';
  name: string;
  path: string;
  folders: Map<string, Folder>;
  files: ChangedTreeFile[];
}

export interface TreeRow {
  kind: 'folder' | 'file';
  name: string;
  path: string;
  depth: number;
  file?: ChangedTreeFile;
  expanded?: boolean;
}

/** Rows of the tree: folders first, lone sub-folders merged into their parent, collapsed ones closed. */
export function changedTreeRows(files: ChangedTreeFile[], collapsed: Set<string>, filter = ''): TreeRow[] {
  const needle = filter.trim().toLowerCase();
  const kept = needle ? files.filter((f) => f.path.toLowerCase().includes(needle)) : files;
  const root: Folder = { kind: 'folder', name: '', path: '', folders: new Map(), files: [] };
  for (const file of kept) {
    const parts = file.path.split('/').filter(Boolean);
    let node = root;
    for (const part of parts.slice(0, -1)) {
      let next = node.folders.get(part);
      if (!next) {
        next = {
          kind: 'folder',
          name: part,
          path: node.path ? `${node.path}/${part}` : part,
          folders: new Map(),
          files: [],
        };
        node.folders.set(part, next);
      }
      node = next;
    }
    node.files.push(file);
  }
  const rows: TreeRow[] = [];
  const walk = (folder: Folder, depth: number) => {
    const folders = [...folder.folders.values()].map((f) => {
      let merged = f;
      let name = f.name;
      while (merged.files.length === 0 && merged.folders.size === 1) {
        merged = [...merged.folders.values()][0]!;
        name = `${name}/${merged.name}`;
      }
      return { node: merged, name };
    });
    folders.sort((a, b) => compareFileNames(a.name, b.name));
    for (const { node, name } of folders) {
      const expanded = !!needle || !collapsed.has(node.path);
      rows.push({ kind: 'folder', name, path: node.path, depth, expanded });
      if (expanded) walk(node, depth + 1);
    }
    const sorted = [...folder.files].sort((a, b) =>
      compareFileNames(a.path.split('/').pop()!, b.path.split('/').pop()!),
    );
    for (const file of sorted)
      rows.push({ kind: 'file', name: file.path.split('/').pop()!, path: file.path, depth, file });
  };
  walk(root, 0);
  return rows;
}

function fileIcon(name: string) {
  if (/\.(png|jpe?g|gif|webp|bmp|svg|ico|avif|heic)$/i.test(name)) return FileImage;
  if (/\.(pdf|zip|gz|tar|7z|exe|bin|mp[34]|mov|wav|docx?|xlsx?|pptx?)$/i.test(name)) return FileIcon;
  return FileText;
}

export function ChangedFilesTree({
  files,
  selectedPath,
  onSelect,
  className,
  style,
}: {
  files: ChangedTreeFile[];
  selectedPath?: string;
  onSelect: (path: string) => void;
  className?: string;
  style?: CSSProperties;
}) {
  const t = useViewT();
  const [filter, setFilter] = useState('');
  const [collapsed, setCollapsed] = useState<Set<string>>(() => new Set());
  const rows = useMemo(() => changedTreeRows(files, collapsed, filter), [files, collapsed, filter]);
  return (
    <div className={`qv-changed-tree ${className ?? ''}`} style={style}>
      <input
        className="qv-input"
        aria-label={t('changes.filter')}
        placeholder={t('changes.filter')}
        value={filter}
        onChange={(e) => setFilter(e.target.value)}
      />
      <div role="tree" aria-label={t('changes.tree')} data-testid="codex-changed-tree">
        {rows.length === 0 ? <div className="qv-muted">{t('changes.noMatch')}</div> : null}
        {rows.map((row) => {
          const indent = { paddingLeft: 6 + 18 * row.depth };
          if (row.kind === 'folder') {
            return (
              <div
                key={`d:${row.path}`}
                role="treeitem"
                aria-expanded={row.expanded}
                className="qv-tree-row qv-tree-folder"
                style={indent}
                onClick={() =>
                  setCollapsed((prev) => {
                    const next = new Set(prev);
                    if (next.has(row.path)) next.delete(row.path);
                    else next.add(row.path);
                    return next;
                  })
                }
              >
                <ChevronRight size={12} className={row.expanded ? 'qv-rot90' : ''} aria-hidden /> {row.name}
              </div>
            );
          }
          const Icon = fileIcon(row.name);
          return (
            <div
              key={`f:${row.path}`}
              role="treeitem"
              aria-selected={row.path === selectedPath}
              className="qv-tree-row qv-tree-file"
              data-path={row.path}
              style={indent}
              onClick={() => onSelect(row.path)}
            >
              <Icon size={12} aria-hidden /> <span className="qv-truncate">{row.name}</span>{' '}
              <StatusBadge status={row.file!.status} />
            </div>
          );
        })}
      </div>
    </div>
  );
}

export function ConfirmButton({
  label,
  confirmLabel,
  onConfirm,
  disabled,
  icon,
  className,
  testId,
}: {
  label: ReactNode;
  confirmLabel: ReactNode;
  onConfirm: () => void;
  disabled?: boolean;
  icon?: ReactNode;
  className?: string;
  testId?: string;
}) {
  const [confirming, setConfirming] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  return (
    <button
      type="button"
      disabled={disabled}
      className={`${className ?? ''}${confirming ? ' qv-danger' : ''}`}
      data-testid={testId}
      data-confirming={confirming ? '' : undefined}
      onClick={() => {
        if (timer.current) clearTimeout(timer.current);
        if (confirming) {
          setConfirming(false);
          onConfirm();
          return;
        }
        setConfirming(true);
        timer.current = setTimeout(() => setConfirming(false), 8000);
      }}
    >
      {icon}
      {confirming ? confirmLabel : label}
    </button>
  );
}
