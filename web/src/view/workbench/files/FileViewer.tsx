/** The open files: a tab per file, the path row, and the preview of the active one. */
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { formatShortcut } from '../../ui/formatShortcut';
import { copyText } from '../../ui/copyText';
import { ContextMenu, useContextMenu, type MenuEntry } from '../../ui/Menu';
import { OpenWithMenu } from '../../files/OpenWithMenu';
import { baseName, isAbsoluteFilePath, tildeHomePath } from '../../files/fileLinks';
import { filesStore, openFileKey, type OpenFile } from '../../files/filesStore';
import { useViewT } from '../../i18n';
import { absolutePathOf, pathMenuEntries, referenceInComposer } from './fileActions';
import { FilePreview } from './FilePreview';
import { fileKind } from '../../../preview/fileKinds';
import { canCopyImage } from '../../../core/device/save';
import {
  copyViewerImage,
  loadViewerImage,
  savesWithDialog,
  saveViewerImage,
  selectedLineRange,
  type LineRange,
} from './viewerActions';
import { toastError } from '../../../core/toast';
import { tv } from '../../i18n';
import type { ComputerFiles } from '../../../core/computer/activeComputer';
import type { ComputerBridge } from '../../../core/bridge/bridge';
import { useActiveComputer, useComputerBridge } from '../../services/ServicesProvider';

/** The source view's code block inside the viewer, when it shows one. */
function sourceCode(root: HTMLElement | null): Element | null {
  return root?.querySelector('[data-testid="source-view"] pre code') ?? null;
}

function imageAction(bridge: ComputerBridge, file: OpenFile, act: (blob: Blob) => Promise<void>): void {
  loadViewerImage(bridge, file).then(
    (image) => act(image.blob),
    (error: unknown) => toastError(tv('fileView.imageFailed'), error),
  );
}

/** The preview's context menu: image save and copy, a reference, the selected text, the path items. */
export function previewMenuEntries(
  computer: { files: ComputerFiles; bridge: ComputerBridge },
  file: OpenFile,
  range: LineRange | null,
  selectedText: string,
  copy: (text: string) => Promise<boolean>,
): MenuEntry[] {
  const entries: MenuEntry[] = [];
  if (fileKind(file.path) === 'image') {
    const name = file.path.split('/').pop() || file.path;
    entries.push({
      label: tv(savesWithDialog() ? 'fileView.saveAs' : 'fileView.saveImage'),
      testId: 'viewer-menu-save-image',
      onSelect: () => imageAction(computer.bridge, file, (blob) => saveViewerImage(blob, name)),
    });
    if (canCopyImage())
      entries.push({
        label: tv('fileView.copyImage'),
        testId: 'viewer-menu-copy-image',
        onSelect: () => imageAction(computer.bridge, file, (blob) => copyViewerImage(blob)),
      });
    entries.push({ kind: 'separator' });
  }
  entries.push(
    range
      ? {
          label: tv('fileView.referenceSelection'),
          testId: 'viewer-menu-reference',
          onSelect: () => void referenceInComposer(file.path, range),
        }
      : {
          label: tv('fileView.referenceFile'),
          testId: 'viewer-menu-reference',
          onSelect: () => void referenceInComposer(file.path),
        },
    {
      label: tv('fileView.copySelection'),
      testId: 'viewer-menu-copy-selection',
      disabled: !selectedText,
      onSelect: () => void copy(selectedText),
    },
    { kind: 'separator' },
    ...pathMenuEntries(computer.files, file.workspacePath, file.path),
  );
  return entries;
}

export function activeOpenFile(open: readonly OpenFile[], activeKey: string): OpenFile | undefined {
  return open.find((f) => openFileKey(f) === activeKey) ?? open[0];
}

function PathRow({ file }: { file: OpenFile }) {
  const t = useViewT();
  const abs = absolutePathOf(file.workspacePath, file.path);
  const shown = isAbsoluteFilePath(file.path) ? tildeHomePath(file.path) : file.path;
  const at = shown.lastIndexOf('/');
  const [mark, setMark] = useState<'copied' | 'failed' | null>(null);
  useEffect(() => {
    if (!mark) return;
    const timer = setTimeout(() => setMark(null), 2000);
    return () => clearTimeout(timer);
  }, [mark]);
  return (
    <div className="flex h-7 shrink-0 items-center gap-1 px-2 text-xs">
      <button
        type="button"
        className="min-w-0 flex-1 truncate text-left"
        title={t('fileView.copyPathTip')}
        data-testid="file-viewer-path"
        onClick={() => void copyText(abs).then((ok) => setMark(ok ? 'copied' : 'failed'))}
      >
        <span className="text-[var(--qv-muted)]">{at >= 0 ? shown.slice(0, at + 1) : ''}</span>
        <span>{at >= 0 ? shown.slice(at + 1) : shown}</span>
        {mark && (
          <span className="ml-2 text-[var(--qv-muted)]">
            {t(mark === 'copied' ? 'fileView.copied' : 'fileView.copyFailed')}
          </span>
        )}
      </button>
      <OpenWithMenu absPath={abs} {...(isAbsoluteFilePath(file.path) ? {} : { relativePath: file.path })} compact />
    </div>
  );
}

export function FileViewer({ onClosePane }: { onClosePane?: () => void }) {
  const t = useViewT();
  const computer = useActiveComputer();
  const bridge = useComputerBridge();
  const open = useStore(filesStore, (s) => s.open);
  const activeKey = useStore(filesStore, (s) => s.activeKey);
  const menu = useContextMenu();
  const [menuFile, setMenuFile] = useState<OpenFile | null>(null);
  const bodyMenu = useContextMenu();
  const [bodyEntries, setBodyEntries] = useState<MenuEntry[]>([]);
  const root = useRef<HTMLDivElement>(null);
  const active = activeOpenFile(open, activeKey);
  const activePath = active?.path;

  // Ctrl+I (Cmd+I) references the lines selected in the source view.
  useEffect(() => {
    if (activePath === undefined) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey || event.key.toLowerCase() !== 'i')
        return;
      const range = selectedLineRange(sourceCode(root.current), document.getSelection());
      if (!range) return;
      event.preventDefault();
      referenceInComposer(activePath, range);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [activePath]);
  if (!active)
    return (
      <div
        className="flex flex-1 flex-col items-center justify-center gap-2 p-6 text-center"
        data-testid="viewer-empty"
      >
        <p className="text-sm font-medium">{t('fileView.noFile')}</p>
        <p className="text-xs text-[var(--qv-muted)]">{t('fileView.noFileHint', { keys: formatShortcut('mod+P') })}</p>
      </div>
    );
  const activeId = openFileKey(active);
  const tabMenu = (file: OpenFile): MenuEntry[] => [
    { label: t('fileView.closeFile'), onSelect: () => filesStore.getState().closeFile(openFileKey(file)) },
    ...(open.length > 1
      ? [{ label: t('fileView.closeAll'), onSelect: () => filesStore.getState().closeAllFiles() }]
      : []),
    { kind: 'separator' },
    ...pathMenuEntries(computer.files, file.workspacePath, file.path),
  ];
  return (
    <div ref={root} className="flex min-h-0 flex-1 flex-col" data-testid="file-viewer" data-active={activeId}>
      <div className="flex h-8 shrink-0 items-center gap-1 overflow-x-auto px-1" role="tablist">
        {open.map((file) => {
          const key = openFileKey(file);
          return (
            <div
              key={key}
              className={`flex shrink-0 items-center gap-1 rounded px-2 text-xs ${key === activeId ? 'bg-[var(--qv-hover)]' : ''}`}
              onContextMenu={(event) => {
                setMenuFile(file);
                menu.onContextMenu(event);
              }}
            >
              <button
                type="button"
                role="tab"
                aria-selected={key === activeId}
                title={file.path}
                onClick={() => filesStore.getState().setActive(key)}
              >
                {baseName(file.path)}
              </button>
              <button
                type="button"
                className="qv-icon-btn text-[var(--qv-muted)]"
                aria-label={t('fileView.closeFile')}
                onClick={() => filesStore.getState().closeFile(key)}
              >
                ×
              </button>
            </div>
          );
        })}
        <span className="flex-1" />
        {open.length > 1 && (
          <button type="button" className="qv-chip shrink-0" onClick={() => filesStore.getState().closeAllFiles()}>
            {t('fileView.closeAll')}
          </button>
        )}
        {onClosePane && (
          <button
            type="button"
            className="qv-icon-btn shrink-0"
            aria-label={t('fileView.hideViewer')}
            title={t('fileView.hideViewerTip')}
            onClick={onClosePane}
          >
            ⇥
          </button>
        )}
      </div>
      <PathRow file={active} />
      <div
        className="flex min-h-0 flex-1 flex-col"
        onContextMenu={(event) => {
          const selection = document.getSelection();
          const preview = event.currentTarget;
          const inPreview = !!selection?.anchorNode && preview.contains(selection.anchorNode);
          const text = inPreview ? (selection?.toString() ?? '') : '';
          setBodyEntries(
            previewMenuEntries(
              { files: computer.files, bridge },
              active,
              selectedLineRange(sourceCode(root.current), selection),
              text,
              copyText,
            ),
          );
          bodyMenu.onContextMenu(event);
        }}
      >
        <FilePreview key={activeId} file={active} />
      </div>
      {bodyMenu.menu && (
        <ContextMenu
          x={bodyMenu.menu.x}
          y={bodyMenu.menu.y}
          label={baseName(active.path)}
          entries={bodyEntries}
          onClose={bodyMenu.close}
        />
      )}
      {menu.menu && menuFile && (
        <ContextMenu
          x={menu.menu.x}
          y={menu.menu.y}
          label={baseName(menuFile.path)}
          entries={tabMenu(menuFile)}
          onClose={menu.close}
        />
      )}
    </div>
  );
}
