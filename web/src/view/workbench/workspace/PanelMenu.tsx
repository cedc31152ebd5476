/** A small action menu of the workspace panel: a trigger and a list that closes on choice, Escape or outside press. */
import { useEffect, useRef, useState, type ReactNode } from 'react';

export type PanelMenuEntry =
  { kind?: 'item'; label: string; onSelect: () => void; danger?: boolean; disabled?: boolean } | { kind: 'separator' };

export function PanelMenu({
  label,
  trigger,
  entries,
  disabled,
}: {
  label: string;
  trigger: ReactNode;
  entries: PanelMenuEntry[];
  disabled?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    const key = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', away);
    document.addEventListener('keydown', key);
    return () => {
      document.removeEventListener('mousedown', away);
      document.removeEventListener('keydown', key);
    };
  }, [open]);
  return (
    <div className="qv-ws-menu" ref={box}>
      <button
        type="button"
        className="qv-ws-icon"
        aria-label={label}
        title={label}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen(!open)}
      >
        {trigger}
      </button>
      {open ? (
        <div role="menu" aria-label={label} className="qv-ws-menu-list">
          {entries.map((entry, index) =>
            entry.kind === 'separator' ? (
              <div key={`sep-${index}`} role="separator" />
            ) : (
              <button
                key={entry.label}
                type="button"
                role="menuitem"
                className={entry.danger ? 'qv-ws-danger' : undefined}
                disabled={entry.disabled}
                onClick={() => {
                  setOpen(false);
                  entry.onSelect();
                }}
              >
                {entry.label}
              </button>
            ),
          )}
        </div>
      ) : null}
    </div>
  );
}

/** An inline confirmation block with "Cancel" and the confirm button. */
export function InlineConfirm({
  title,
  description,
  confirmText,
  cancelText,
  danger,
  loading,
  onConfirm,
  onCancel,
}: {
  title: ReactNode;
  description?: ReactNode;
  confirmText: string;
  cancelText: string;
  danger?: boolean;
  loading?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  return (
    <div className={`qv-ws-confirm${danger ? ' qv-ws-confirm-danger' : ''}`} role="group" aria-label={String(title)}>
      <p className="qv-ws-confirm-title">{title}</p>
      {description ? <div className="qv-muted">{description}</div> : null}
      <div className="qv-ws-actions">
        <button type="button" onClick={onCancel} disabled={loading}>
          {cancelText}
        </button>
        <button
          type="button"
          className={danger ? 'qv-ws-danger' : 'qv-ws-primary'}
          onClick={onConfirm}
          disabled={loading}
        >
          {confirmText}
        </button>
      </div>
    </div>
  );
}
