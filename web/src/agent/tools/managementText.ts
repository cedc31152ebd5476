/** Small text helpers shared by the session, workspace and agent tools. */
import type { ToolResult } from '../turn';

export const quoted = (text: string) => `"${text}"`;

/** "1 session", "3 sessions". */
export const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? '' : 's'}`;

export const okResult = (content: string, meta?: Record<string, unknown>): ToolResult => ({
  ok: true,
  content,
  ...(meta ? { meta } : {}),
});

export const failResult = (content: string, error = 'invalid_args', meta?: Record<string, unknown>): ToolResult => ({
  ok: false,
  content,
  error,
  ...(meta ? { meta } : {}),
});

const two = (n: number) => String(n).padStart(2, '0');

/** Local time as "YYYY-MM-DD HH:mm" followed by the UTC offset "±HH:MM". */
export function localStamp(ms: number): string {
  const d = new Date(ms);
  const offset = -d.getTimezoneOffset();
  const sign = offset >= 0 ? '+' : '-';
  const abs = Math.abs(offset);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())} ${sign}${two(Math.floor(abs / 60))}:${two(abs % 60)}`;
}

/** Trimmed, non-empty, de-duplicated ids from a single value and a list. */
export function targetIds(single: unknown, list: unknown): string[] {
  const values = [single, ...(Array.isArray(list) ? list : [])];
  return [...new Set(values.map((v) => (typeof v === 'string' ? v.trim() : '')).filter(Boolean))];
}
