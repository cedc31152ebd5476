/** The context the browser tool runs in, and its answer helpers. */
import type { ToolResult } from '../turn';
import type { ToolContext } from '../tools/context';

/** A tool call's context; `quiet` leaves out the page change report, `replay` records nothing. */
export type BrowserToolContext = ToolContext & { quiet?: boolean; replay?: boolean };

export const failed = (content: string): ToolResult => ({ ok: false, content, error: 'browser_use' });
export const done = (content: string): ToolResult => ({ ok: true, content });

export const str = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);
export const num = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) ? value : undefined;
export const bool = (value: unknown): boolean | undefined => (typeof value === 'boolean' ? value : undefined);
export const tabOf = (args: Record<string, unknown>): string | undefined => str(args.tab) || undefined;

/** Resolves after `ms`, or at once when the signal aborts. */
export function sleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve();
    const timer = setTimeout(finish, ms);
    function finish() {
      clearTimeout(timer);
      signal?.removeEventListener('abort', finish);
      resolve();
    }
    signal?.addEventListener('abort', finish, { once: true });
  });
}
