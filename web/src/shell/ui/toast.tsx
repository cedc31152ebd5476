/** The toast stack of the page; the store lives in core so every layer can post to it. */
import { useSyncExternalStore } from 'react';
import { currentToasts, dismissToast, subscribeToasts, type ToastTone } from '../../core/toast';

export { showToast } from '../../core/toast';
export type { ToastTone, ToastAction, ToastOptions, Toast } from '../../core/toast';

const TONE_CLASS: Record<ToastTone, string> = {
  ok: 'border-emerald-500/40',
  warn: 'border-amber-500/50',
  danger: 'border-red-500/60',
  info: 'border-sky-500/40',
};

export function Toaster() {
  const list = useSyncExternalStore(subscribeToasts, currentToasts, currentToasts);
  return (
    <div className="pointer-events-none fixed right-4 bottom-4 z-[100] flex w-80 flex-col gap-2" aria-live="polite">
      {list.map((toast) => (
        <div
          key={toast.id}
          role="status"
          data-testid="toast"
          data-tone={toast.tone}
          className={`pointer-events-auto rounded-lg border bg-[var(--qv-surface)] p-3 text-sm shadow-lg ${TONE_CLASS[toast.tone]}`}
        >
          <div className="font-medium">{toast.title}</div>
          {toast.description && (
            <div className="mt-1 break-words whitespace-pre-line text-[var(--qv-muted)]">{toast.description}</div>
          )}
          {toast.actions.length > 0 && (
            <div className="mt-2 flex gap-2">
              {toast.actions.map((action) => (
                <button
                  key={action.label}
                  type="button"
                  className="rounded px-2 py-0.5 text-xs underline"
                  onClick={() => {
                    action.onClick();
                    dismissToast(toast.id);
                  }}
                >
                  {action.label}
                </button>
              ))}
            </div>
          )}
        </div>
      ))}
    </div>
  );
}
