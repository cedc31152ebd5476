/** The file tree in a popover under the header's "Workspace files" button. */
import { useCallback, useRef } from 'react';
import { useStore } from 'zustand';
import { filesStore } from '../../files/filesStore';
import { useIsPhone } from '../../hooks/useFormFactor';
import { useViewT } from '../../i18n';
import { useDismiss } from '../../ui/Menu';
import { FileTree } from './FileTree';

export function WorkspaceFilesPopover({ roots, name }: { roots: readonly string[]; name: string }) {
  const t = useViewT();
  const phone = useIsPhone();
  const open = useStore(filesStore, (s) => s.treePopoverOpen);
  const box = useRef<HTMLDivElement>(null);
  const close = useCallback(() => filesStore.getState().setTreePopoverOpen(false), []);
  useDismiss(open, box, close);
  if (phone) return null;
  return (
    <div ref={box} className="relative">
      <button
        type="button"
        className="qv-icon-btn"
        aria-label={t('sidePane.workspaceFiles')}
        title={t('sidePane.workspaceFiles')}
        aria-expanded={open}
        data-testid="workspace-files-popover-button"
        onClick={() => filesStore.getState().setTreePopoverOpen(!open)}
      >
        ▤
      </button>
      {open && (
        <div
          role="dialog"
          aria-label={t('sidePane.workspaceFiles')}
          data-testid="workspace-files-popover"
          className="absolute right-0 top-full z-50 mt-1 flex w-[320px] flex-col rounded-lg border border-[var(--qv-border)] bg-[var(--qv-surface)] shadow-lg"
          style={{ height: 'min(70vh, 560px)' }}
        >
          <FileTree
            workspacePath={roots[0] ?? ''}
            roots={roots}
            name={name}
            className="min-h-0 flex-1"
            onOpened={() => filesStore.getState().setTreePopoverOpen(false)}
          />
        </div>
      )}
    </div>
  );
}
