/** The shapes of the tool's answers: successes, failures with their "next:" line, native rejections. */
import type { ToolResult } from '../turn';

export type NextHint = 'retry' | 'observe' | 'request_access' | 'ask_user' | 'other_route' | 'stop';

export const GUI_NEXT_HINTS: Readonly<Record<NextHint, string>> = {
  retry: 'nothing was sent; fix what the message names and call again',
  observe: 'look first (snapshot, or screenshot for what the tree does not show), then act on what you see',
  request_access: 'call request_access for the app named above, then repeat the action',
  ask_user: 'only the user can clear this; tell them what the message says and wait for their answer',
  other_route: 'this route is closed; use the tool or approach the message names instead',
  stop: 'stop calling computer_use in this turn and report where things stand',
};

export const GUI_ERROR = 'computer_use';

export function guiSuccess(content: string, meta?: Record<string, unknown>): ToolResult {
  return meta ? { ok: true, content, meta } : { ok: true, content };
}

export function guiFailure(content: string, hint?: NextHint): ToolResult {
  const text = hint ? `${content}\nnext: ${hint} — ${GUI_NEXT_HINTS[hint]}` : content;
  return { ok: false, content: text, error: GUI_ERROR };
}

/** The text of a rejection, whatever shape it came in. */
export function rejectionText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string')
    return (error as { message: string }).message;
  return String(error);
}

/** The hint a native failure text deserves, by its wording. */
export function nativeFailureHint(text: string): NextHint {
  const lower = text.toLowerCase();
  if (
    /\bis stale\b/.test(lower) ||
    ['not found: no snapshot', 'take a new snapshot', 'take a new screenshot', 'call screenshot first'].some((s) =>
      lower.includes(s),
    )
  )
    return 'observe';
  if (lower.includes('call open_app on it')) return 'retry';
  if (['not on screen', 'minimized', 'ask the user'].some((s) => lower.includes(s))) return 'ask_user';
  return 'retry';
}

/** A rejected native call as a failure; `prefix` names what was being done. */
export function nativeFailure(error: unknown, prefix = ''): ToolResult {
  const text = `${prefix}${rejectionText(error)}`;
  return guiFailure(text, nativeFailureHint(text));
}

/** Content lines, empty parts left out. */
export function lines(...parts: (string | null | undefined | false)[]): string {
  return parts.filter((p): p is string => typeof p === 'string' && p.length > 0).join('\n');
}
