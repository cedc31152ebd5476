/** Mod+P: find a file of the current workspace by name and open it in the viewer. */
import { useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { filesStore } from '../../view/files/filesStore';
import { useViewT } from '../../view/i18n';
import { useComputerBridge } from '../../view/services/ServicesProvider';
import { loadFileIndex, quickOpenMatches, type IndexedFile } from '../../view/workbench/files/quickOpen';
import { Modal } from '../ui/Dialog';

export function QuickOpenDialog({ roots }: { roots: readonly string[] }) {
  const open = useStore(filesStore, (s) => s.quickOpenOpen);
  if (!open) return null;
  return <QuickOpen roots={roots} onClose={() => filesStore.getState().setQuickOpen(false)} />;
}

function QuickOpen({ roots, onClose }: { roots: readonly string[]; onClose: () => void }) {
  const t = useViewT();
  const bridge = useComputerBridge();
  const [query, setQuery] = useState('');
  const [files, setFiles] = useState<IndexedFile[] | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [cursor, setCursor] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const key = roots.join('\n');
  useEffect(() => {
    let live = true;
    if (roots.length === 0) {
      setFiles([]);
      return;
    }
    loadFileIndex(bridge, roots).then(
      (index) => live && setFiles(index.files),
      (error: unknown) =>
        live && setFailed(error instanceof Error && error.message ? error.message : t('fileView.quickOpenFailed')),
    );
    return () => {
      live = false;
    };
    // A new set of roots lists again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  useEffect(() => input.current?.focus(), []);
  const matches = useMemo(() => (files ? quickOpenMatches(files, query) : []), [files, query]);
  useEffect(() => setCursor(0), [query]);
  const choose = (file: IndexedFile | undefined) => {
    if (!file) return;
    onClose();
    filesStore.getState().openFile({ workspacePath: file.root, path: file.path });
  };
  return (
    <Modal title={t('fileView.quickOpen')} onClose={onClose} testId="quick-open" width={560}>
      <input
        ref={input}
        className="qv-input w-full"
        data-testid="quick-open-input"
        placeholder={t('fileView.quickOpenPlaceholder')}
        value={query}
        onChange={(event) => setQuery(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'ArrowDown') setCursor((c) => Math.min(c + 1, matches.length - 1));
          else if (event.key === 'ArrowUp') setCursor((c) => Math.max(c - 1, 0));
          else if (event.key === 'Enter') choose(matches[cursor]);
          else return;
          event.preventDefault();
        }}
      />
      <ul role="listbox" className="mt-2 max-h-[50vh] overflow-auto text-sm" data-testid="quick-open-list">
        {failed && <li className="p-2 text-[var(--qv-danger)]">{failed}</li>}
        {files && !failed && matches.length === 0 && (
          <li className="p-2 text-[var(--qv-muted)]">{t('fileView.quickOpenEmpty')}</li>
        )}
        {matches.map((file, i) => (
          <li
            key={`${file.root}::${file.path}`}
            role="option"
            aria-selected={i === cursor}
            data-path={file.path}
            className={`cursor-pointer truncate rounded px-2 py-1 ${i === cursor ? 'bg-[var(--qv-hover)]' : ''}`}
            onMouseEnter={() => setCursor(i)}
            onClick={() => choose(file)}
          >
            <span>{file.path.split('/').pop()}</span>
            <span className="ml-2 text-xs text-[var(--qv-muted)]">{file.path}</span>
          </li>
        ))}
      </ul>
    </Modal>
  );
}
