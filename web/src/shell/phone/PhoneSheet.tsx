/** A sheet over the phone screen: from the bottom (choices, devices) or the left (the drawer). */
import { useEffect, type ReactNode, type TouchEvent as ReactTouchEvent } from 'react';
import { createPortal } from 'react-dom';
import { useAndroidBack } from '../../view/ui/androidBackStack';

export function PhoneSheet({
  open,
  onClose,
  label,
  side = 'bottom',
  testId,
  children,
  onTouchStart,
  onTouchEnd,
  keepMounted,
}: {
  open: boolean;
  onClose: () => void;
  label: string;
  side?: 'bottom' | 'left';
  testId?: string;
  children: ReactNode;
  onTouchStart?: (event: ReactTouchEvent<HTMLDivElement>) => void;
  onTouchEnd?: (event: ReactTouchEvent<HTMLDivElement>) => void;
  /** The sheet stays in the page while closed (hidden), so it opens without a remount. */
  keepMounted?: boolean;
}) {
  useAndroidBack(open, onClose);
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open, onClose]);
  if (!open && !keepMounted) return null;
  const panel =
    side === 'left'
      ? 'inset-y-0 left-0 w-[min(84vw,320px)] rounded-r-2xl'
      : 'inset-x-0 bottom-0 max-h-[85vh] rounded-t-2xl pb-[env(safe-area-inset-bottom)]';
  return createPortal(
    <div className="fixed inset-0 z-[80]" hidden={!open} data-phone-sheet={side}>
      <div className="absolute inset-0 bg-black/40" aria-hidden onClick={onClose} />
      <div
        role="dialog"
        aria-modal="true"
        aria-label={label}
        data-testid={testId}
        {...(side === 'left' ? { 'data-phone-drawer': '' } : {})}
        className={`absolute flex flex-col overflow-y-auto border border-[var(--qv-border)] bg-[var(--qv-surface)] text-[var(--qv-text)] shadow-xl ${panel}`}
        onTouchStart={onTouchStart}
        onTouchEnd={onTouchEnd}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}

/** A bottom sheet of choices with a check on the current one. */
export function ChoiceSheet<T extends string>({
  open,
  onClose,
  title,
  choices,
  value,
  onChoose,
  testId,
}: {
  open: boolean;
  onClose: () => void;
  title: string;
  choices: { id: T; label: string }[];
  value: T;
  onChoose: (id: T) => void;
  testId?: string;
}) {
  return (
    <PhoneSheet open={open} onClose={onClose} label={title} {...(testId ? { testId } : {})}>
      <h2 className="px-4 pt-4 pb-2 text-base font-semibold">{title}</h2>
      <div role="radiogroup" aria-label={title} className="flex flex-col pb-3">
        {choices.map((choice) => (
          <button
            key={choice.id}
            type="button"
            role="radio"
            aria-checked={choice.id === value}
            className="flex items-center justify-between px-4 py-3 text-left text-sm hover:bg-[var(--qv-hover)]"
            onClick={() => onChoose(choice.id)}
          >
            {choice.label}
            {choice.id === value && <span aria-hidden>✓</span>}
          </button>
        ))}
      </div>
    </PhoneSheet>
  );
}
