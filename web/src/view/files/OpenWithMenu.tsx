/** The compact "Open with…" menu of a file or folder: editors, the system application, reveal, copy paths. */
import { useEffect, useRef, useState } from 'react';
import { getCapabilities } from '../../core/host/nativeHost';
import { openPathWithDefault, revealItemInDir, writeClipboardText } from '../../core/shell';
import { toastError } from '../../core/toast';
import { tv, useViewT } from '../i18n';
import { useActiveComputer } from '../services/ServicesProvider';
import { openWithEditor, useEditorApps } from './editorApps';

export interface OpenWithMenuProps {
  absPath: string;
  relativePath?: string;
  isDirectory?: boolean;
  label?: string;
  compact?: boolean;
  className?: string;
  align?: 'start' | 'end';
}

// A copy item shows its outcome for a moment before the menu closes.
const COPY_CLOSE_MS = 700;

export function OpenWithMenu({
  absPath,
  relativePath,
  isDirectory = false,
  label,
  compact = false,
  className,
  align = 'end',
}: OpenWithMenuProps) {
  const t = useViewT();
  const [open, setOpen] = useState(false);
  const caps = getCapabilities();
  const { files } = useActiveComputer();
  const local = files.opensWithLocalApps;
  const editors = useEditorApps(open && caps.family !== 'web', files);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  if (caps.family === 'web' || (isDirectory && !local)) return null;

  const run = (action: () => Promise<unknown>) => () => {
    setOpen(false);
    void action().catch((error: unknown) => toastError(tv('files.openFailed'), error, 'open-with'));
  };
  const tip = t('openWith.tip');

  return (
    <div ref={box} className={`relative inline-block ${className ?? ''}`}>
      <button
        type="button"
        className={`codex-open-with qv-btn qv-btn-ghost inline-flex items-center gap-1 ${compact ? 'aspect-square px-1' : 'px-2'}`}
        data-testid="codex-open-with"
        aria-label={tip}
        title={tip}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        <span aria-hidden className="codex-open-with-icon">
          ↗
        </span>
        {compact ? null : (
          <>
            <span className="codex-open-with-label">{label ?? t('openWith.open')}</span>
            <span aria-hidden className="codex-open-with-chevron">
              ▾
            </span>
          </>
        )}
      </button>
      {open && (
        <div
          role="menu"
          aria-label={tip}
          data-testid="codex-open-with-menu"
          className={`absolute z-50 mt-1 w-56 rounded-lg border border-[var(--qv-border)] bg-[var(--qv-surface)] p-1 shadow-lg ${align === 'end' ? 'right-0' : 'left-0'}`}
        >
          {local &&
            editors.map((editor) => (
              <Item
                key={editor.id}
                label={t('files.openIn', { app: editor.name })}
                testId={`open-with-editor-${editor.id}`}
                onSelect={run(() => openWithEditor(files, absPath, editor))}
              />
            ))}
          {local && editors.length > 0 && <div role="separator" className="my-1 h-px bg-[var(--qv-border)]" />}
          <Item
            label={t(local ? 'files.openWithSystem' : 'openWith.onThisDevice')}
            testId="open-with-system"
            onSelect={run(() => openPathWithDefault(absPath))}
          />
          {local && caps.canRevealInFileManager && (
            <Item
              label={t(caps.os === 'macos' ? 'openWith.revealInFinder' : 'files.revealInFolder')}
              testId="open-with-reveal"
              onSelect={run(() => revealItemInDir(absPath))}
            />
          )}
          <div role="separator" className="my-1 h-px bg-[var(--qv-border)]" />
          {relativePath && !isDirectory ? (
            <CopyItem
              text={relativePath}
              label={t('openWith.copyRelative')}
              testId="open-with-copy-relative"
              onClose={() => setOpen(false)}
            />
          ) : null}
          <CopyItem
            text={absPath}
            label={t('openWith.copyAbsolute')}
            testId="open-with-copy-absolute"
            onClose={() => setOpen(false)}
          />
        </div>
      )}
    </div>
  );
}

function Item({ label, onSelect, testId }: { label: string; onSelect: () => void; testId?: string }) {
  return (
    <button
      type="button"
      role="menuitem"
      className="link-card-row block w-full truncate rounded-md px-2 py-1.5 text-left text-sm"
      data-testid={testId}
      onClick={onSelect}
    >
      {label}
    </button>
  );
}

/** Copies on the first choice and stays open to show the outcome; later choices wait for it. */
function CopyItem({
  text,
  label,
  testId,
  onClose,
}: {
  text: string;
  label: string;
  testId: string;
  onClose: () => void;
}) {
  const t = useViewT();
  const [state, setState] = useState<'idle' | 'ok' | 'fail'>('idle');
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () => {
    if (state !== 'idle') return;
    writeClipboardText(text).then(
      () => setState('ok'),
      () => setState('fail'),
    );
    timer.current = setTimeout(onClose, COPY_CLOSE_MS);
  };
  return (
    <button
      type="button"
      role="menuitem"
      className="link-card-row block w-full truncate rounded-md px-2 py-1.5 text-left text-sm"
      data-testid={testId}
      data-copy-state={state}
      onClick={copy}
    >
      {state === 'ok' ? t('files.copied') : state === 'fail' ? t('files.copyFailed') : label}
    </button>
  );
}
