/**
 * Toasts: a small store any layer can post to. The shell renders the list; a keyed toast
 * replaces the previous one with the same key, and at most five stay on screen.
 */
import { plainErrorText } from './host/plainError';

export type ToastTone = 'ok' | 'warn' | 'danger' | 'info';

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface ToastOptions {
  description?: string;
  actions?: ToastAction[];
  key?: string;
  /** Milliseconds on screen; 0 or Infinity keeps it until dismissed. */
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

const MAX_TOASTS = 5;

let toasts: Toast[] = [];
let sequence = 0;
const listeners = new Set<() => void>();
const timers = new Map<number, ReturnType<typeof setTimeout>>();

function emit(): void {
  for (const listener of [...listeners]) listener();
}

function clearTimer(id: number): void {
  const timer = timers.get(id);
  if (timer) clearTimeout(timer);
  timers.delete(id);
}

export function dismissToast(id: number): void {
  clearTimer(id);
  const next = toasts.filter((t) => t.id !== id);
  if (next.length !== toasts.length) {
    toasts = next;
    emit();
  }
}

/** Posts a toast and answers its id. */
export function showToast(tone: ToastTone, title: string, options: ToastOptions = {}): number {
  sequence += 1;
  const toast: Toast = {
    id: sequence,
    tone,
    title,
    actions: options.actions ?? [],
    ...(options.description ? { description: options.description } : {}),
    ...(options.key ? { key: options.key } : {}),
  };
  let next = options.key ? toasts.filter((t) => t.key !== options.key) : toasts;
  for (const old of toasts) if (!next.includes(old)) clearTimer(old.id);
  next = [...next, toast];
  // The oldest leave first when the stack is full; their timers go with them.
  while (next.length > MAX_TOASTS) clearTimer(next.shift()!.id);
  toasts = next;
  const duration = options.duration ?? (tone === 'danger' ? 8000 : 4000);
  if (duration > 0 && Number.isFinite(duration))
    timers.set(
      toast.id,
      setTimeout(() => dismissToast(toast.id), duration),
    );
  emit();
  return toast.id;
}

/** A failure as a danger toast: the title, and the error's message as the description. */
export function toastError(title: string, error: unknown, key?: string): number {
  const description =
    (error instanceof Error && error.message) || (typeof error === 'string' && error) ? plainErrorText(error) : '';
  return showToast('danger', title, { ...(description ? { description } : {}), ...(key ? { key } : {}) });
}

export function currentToasts(): readonly Toast[] {
  return toasts;
}

export function subscribeToasts(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
