/** Toasts: a keyed toast replaces the previous one with the same key. */
import { useSyncExternalStore } from 'react';

export type ToastTone = 'ok' | 'warn' | 'danger' | 'info';

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface ToastOptions {
  description?: string;
  actions?: ToastAction[];
  key?: string;
  duration?: number;
}

export interface Toast {
  id: number;
  tone: ToastTone;
  title: string;
  description?: string;
  actions: ToastAction[];
  key?: string;
}

let toasts: Toast[] = [];
let sequence = 0;
const listeners = new Set<() => void>();
const timers = new Map<number, ReturnType<typeof setTimeout>>();

function emit(): void {
  for (const listener of [...listeners]) listener();
}

export function dismissToast(id: number): void {
  const timer = timers.get(id);
  if (timer) clearTimeout(timer);
  timers.delete(id);
  const next = toasts.filter((t) => t.id !== id);
  if (next.length !== toasts.length) {
    toasts = next;
    emit();
  }
}

export function showToast(tone: ToastTone, title: string, options: ToastOptions = {}): void {
  sequence += 1;
  const toast: Toast = {
    id: sequence,
    tone,
    title,
    actions: options.actions ?? [],
    ...(options.description ? { description: options.description } : {}),
    ...(options.key ? { key: options.key } : {}),
  };
  const replaced = options.key ? toasts.filter((t) => t.key === options.key) : [];
  for (const old of replaced) dismissToast(old.id);
  toasts = [...toasts, toast].slice(-5);
  const duration = options.duration ?? (tone === 'danger' ? 8000 : 4000);
  if (duration > 0 && Number.isFinite(duration)) timers.set(toast.id, setTimeout(() => dismissToast(toast.id), duration));
  emit();
}

export function currentToasts(): readonly Toast[] {
  return toasts;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function _resetToastsForTest(): void {
  for (const timer of timers.values()) clearTimeout(timer);
  timers.clear();
  toasts = [];
  emit();
}

const TONE_CLASS: Record<ToastTone, string> = {
  ok: 'border-emerald-500/40',
  warn: 'border-amber-500/50',
  danger: 'border-red-500/60',
  info: 'border-sky-500/40',
};

export function Toaster() {
  const list = useSyncExternalStore(subscribe, currentToasts, currentToasts);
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
          {toast.description && <div className="mt-1 break-words text-[var(--qv-muted)]">{toast.description}</div>}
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
