/** A small dropdown menu: a trigger button and a list of items; closes on choice, Escape or outside press. */
import { useEffect, useRef, useState, type ReactNode } from 'react';

export type MenuEntry =
  | { kind?: 'item'; label: string; onSelect: () => void; testId?: string; danger?: boolean; disabled?: boolean; checked?: boolean }
  | { kind: 'separator' }
  | { kind: 'label'; label: string; testId?: string };

export function Menu({
  label,
  trigger,
  entries,
  testId,
  align = 'end',
  className,
}: {
  label: string;
  trigger: ReactNode;
  entries: MenuEntry[];
  testId?: string;
  align?: 'start' | 'end';
  className?: string;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (event: PointerEvent | MouseEvent) => {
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
  return (
    <div ref={box} className={`relative ${className ?? ''}`} data-no-drag="">
      <button
        type="button"
        className="qv-icon-btn"
        aria-label={label}
        title={label}
        aria-haspopup="menu"
        aria-expanded={open}
        data-testid={testId}
        onClick={(event) => {
          event.stopPropagation();
          setOpen((v) => !v);
        }}
      >
        {trigger}
      </button>
      {open && (
        <div
          role="menu"
          aria-label={label}
          className={`qv-menu absolute z-50 mt-1 min-w-44 rounded-lg border border-[var(--qv-border)] bg-[var(--qv-surface)] p-1 shadow-lg ${align === 'end' ? 'right-0' : 'left-0'}`}
        >
          {entries.map((entry, i) => {
            if (entry.kind === 'separator') return <div key={`sep-${i}`} role="separator" className="my-1 h-px bg-[var(--qv-border)]" />;
            if (entry.kind === 'label')
              return (
                <div key={`label-${i}`} data-testid={entry.testId} className="px-2 py-1 text-xs text-[var(--qv-muted)]">
                  {entry.label}
                </div>
              );
            return (
              <button
                key={`${i}-${entry.label}`}
                type="button"
                role={entry.checked === undefined ? 'menuitem' : 'menuitemcheckbox'}
                aria-checked={entry.checked}
                data-testid={entry.testId}
                disabled={entry.disabled}
                className={`qv-menu-item block w-full rounded-md px-2 py-1.5 text-left text-sm ${entry.danger ? 'text-red-600 dark:text-red-400' : ''}`}
                onClick={(event) => {
                  event.stopPropagation();
                  setOpen(false);
                  entry.onSelect();
                }}
              >
                {entry.checked ? '✓ ' : ''}
                {entry.label}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
