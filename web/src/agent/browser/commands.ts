/** The native browser commands the tool calls, typed, with the failure text each rejection carries. */
import { callNative } from '../../core/host/callNative';
import type {
  BrowserActionResult,
  BrowserPointHit,
  BrowserShot,
  BrowserSnapshot,
  BrowserStatus,
  BrowserTab,
} from '../../core/browser/records';

/** The text of a rejection: a native error string as it came, or an Error's message. */
export function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** The status, or null when it cannot be read (the tool treats that as no status). */
export async function readStatus(): Promise<BrowserStatus | null> {
  try {
    const status = await callNative<BrowserStatus | null>('browser_status');
    return status && typeof status === 'object' ? status : null;
  } catch {
    return null;
  }
}

export const browserNative = {
  open: (headless?: boolean) =>
    callNative<BrowserStatus>('browser_open', headless === undefined ? {} : { headless: !!headless }),
  close: () => callNative<string>('browser_close'),
  tabs: () => callNative<BrowserTab[]>('browser_tabs'),
  newTab: (url?: string) => callNative<{ id: string; url: string }>('browser_new_tab', url ? { url } : {}),
  closeTab: (tab: string) => callNative<string>('browser_close_tab', { tab }),
  navigate: (args: { url: string; tab?: string; mode?: string }) =>
    callNative<BrowserActionResult>('browser_navigate', { args }),
  snapshot: (args: { tab?: string; max_chars?: number; diff?: boolean }) =>
    callNative<BrowserSnapshot>('browser_snapshot', { args }),
  text: (args: { tab?: string; max_chars?: number }) => callNative<string>('browser_text', { args }),
  screenshot: (args: { tab?: string; full_page?: boolean; labels?: boolean }) =>
    callNative<BrowserShot>('browser_screenshot', { args }),
  act: (args: { action: string; ref?: string; value?: string; tab?: string; x?: number; y?: number }) =>
    callNative<BrowserActionResult>('browser_act', { args }),
  point: (args: { x: number; y: number; tab?: string }) => callNative<BrowserPointHit>('browser_point', { args }),
  key: (args: { key: string; tab?: string }) => callNative<BrowserActionResult>('browser_key', { args }),
  scroll: (args: { direction?: string; amount?: number; tab?: string }) =>
    callNative<string>('browser_scroll', { args }),
  console: (args: { pattern?: string; limit?: number; clear?: boolean }) =>
    callNative<string[]>('browser_console', { args }),
  network: (args: { pattern?: string; limit?: number; clear?: boolean }) =>
    callNative<string[]>('browser_network', { args }),
  eval: (args: { expression: string; tab?: string; report?: boolean }) => callNative<string>('browser_eval', { args }),
  front: (tab: string | null) => callNative<string>('browser_front', { tab }),
  attach: () => callNative<{ extension?: boolean }>('browser_attach'),
  importLogin: (url: string) => callNative<{ cookies: number; host: string }>('browser_import_login', { url }),
};
