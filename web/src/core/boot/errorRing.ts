import { t } from '../i18n/i18n';

export interface ErrorEntry {
  source: string;
  message: string;
  at: string;
}

const MAX_ENTRIES = 20;
const MAX_MESSAGE = 800;

const ring: ErrorEntry[] = [];
const listeners = new Set<(source: string, message: string) => void>();

function timeOfDay(date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

export function pushError(source: string, message: string): void {
  let text = String(message ?? '').trim();
  if (!text) return;
  if (text.length > MAX_MESSAGE) text = `${text.slice(0, MAX_MESSAGE)}…`;
  const newest = ring[ring.length - 1];
  if (newest && newest.source === source && newest.message === text) return;
  ring.push({ source, message: text, at: timeOfDay() });
  if (ring.length > MAX_ENTRIES) ring.shift();
  for (const listener of [...listeners]) {
    try {
      listener(source, text);
    } catch {
      // one failing listener must not stop the others
    }
  }
}

/** The last entries, newest first. */
export function recentErrors(count = 5): ErrorEntry[] {
  return ring
    .slice(-count)
    .reverse()
    .map((e) => ({ ...e }));
}

export function onError(listener: (source: string, message: string) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function lastErrorLine(): string {
  const newest = ring[ring.length - 1];
  if (!newest) return '';
  return t('system:feedback.lastErrorLine', { at: newest.at, source: newest.source, message: newest.message });
}
