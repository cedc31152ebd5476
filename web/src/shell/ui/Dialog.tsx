/** Modal dialogs: the frame, a confirmation and a one-field text prompt. */
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

export function Modal({
  title,
  onClose,
  children,
  testId,
  role = 'dialog',
  width = 420,
}: {
  title: string;
  onClose: () => void;
  children: ReactNode;
  testId?: string;
  role?: 'dialog' | 'alertdialog';
  /** The widest the dialog gets, in pixels. */
  width?: number;
}) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);
  return createPortal(
    <div className="fixed inset-0 z-[90] flex items-center justify-center bg-black/40" onMouseDown={onClose}>
      <div
        role={role}
        aria-modal="true"
        aria-label={title}
        data-testid={testId}
        style={{ width: `min(92vw, ${width}px)` }}
        className="rounded-xl border border-[var(--qv-border)] bg-[var(--qv-surface)] p-4 text-[var(--qv-text)] shadow-xl"
        onMouseDown={(event) => event.stopPropagation()}
      >
        <h2 className="mb-2 text-base font-semibold">{title}</h2>
        {children}
      </div>
    </div>,
    document.body,
  );
}

export function ConfirmDialog({
  title,
  description,
  confirmLabel,
  cancelLabel,
  danger,
  onConfirm,
  onClose,
  testId,
}: {
  title: string;
  description?: string;
  confirmLabel: string;
  cancelLabel: string;
  danger?: boolean;
  onConfirm: () => void;
  onClose: () => void;
  testId?: string;
}) {
  return (
    <Modal title={title} onClose={onClose} testId={testId} role="alertdialog">
      {description && <p className="mb-4 text-sm text-[var(--qv-muted)]">{description}</p>}
      <div className="flex justify-end gap-2">
        <button type="button" className="qv-btn qv-btn-ghost" onClick={onClose}>
          {cancelLabel}
        </button>
        <button
          type="button"
          className={`qv-btn ${danger ? 'qv-btn-danger' : 'qv-btn-brand'}`}
          data-testid={testId ? `${testId}-confirm` : undefined}
          onClick={onConfirm}
        >
          {confirmLabel}
        </button>
      </div>
    </Modal>
  );
}

export function TextPromptDialog({
  title,
  initial,
  maxLength,
  placeholder,
  saveLabel,
  cancelLabel,
  onSave,
  onClose,
  testId,
}: {
  title: string;
  initial: string;
  maxLength: number;
  placeholder?: string;
  saveLabel: string;
  cancelLabel: string;
  onSave: (value: string) => void;
  onClose: () => void;
  testId?: string;
}) {
  const [value, setValue] = useState(initial);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.select(), []);
  const empty = !value.trim();
  return (
    <Modal title={title} onClose={onClose} testId={testId}>
      <input
        ref={input}
        className="qv-input mb-4 w-full rounded-md border border-[var(--qv-border)] bg-transparent px-2 py-1.5"
        value={value}
        maxLength={maxLength}
        placeholder={placeholder}
        aria-label={title}
        data-testid={testId ? `${testId}-input` : undefined}
        onChange={(event) => setValue(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && !empty && !event.nativeEvent.isComposing) onSave(value.trim());
        }}
      />
      <div className="flex justify-end gap-2">
        <button type="button" className="qv-btn qv-btn-ghost" onClick={onClose}>
          {cancelLabel}
        </button>
        <button
          type="button"
          className="qv-btn qv-btn-brand"
          disabled={empty}
          data-testid={testId ? `${testId}-save` : undefined}
          onClick={() => onSave(value.trim())}
        >
          {saveLabel}
        </button>
      </div>
    </Modal>
  );
}
