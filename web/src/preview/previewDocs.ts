// Prepared preview documents handed to the native store, which the preview scheme serves.
import { callNative } from '@/core/host/callNative';
import { hasInternals } from '@/core/shell/internals';

const ID_CHARS = /[^A-Za-z0-9_-]/g;

/** A store id for (conversation, tool call): always 1-67 characters of the id alphabet. */
export function previewDocId(a: string, b: string): string {
  const clean = (s: string) => s.replace(ID_CHARS, '').slice(-32);
  return `v_${clean(a)}_${clean(b)}`;
}

// Outside the desktop shell (a plain browser build) documents stay in the page.
const pageLocal = new Map<string, string>();

export async function putPreviewDoc(id: string, html: string): Promise<void> {
  if (!hasInternals()) {
    pageLocal.set(id, html);
    return;
  }
  await callNative('preview_put', { id, html });
}

/** Fire and forget: a document that is already gone is fine. */
export function dropPreviewDoc(id: string): void {
  if (!hasInternals()) {
    pageLocal.delete(id);
    return;
  }
  callNative('preview_drop', { id }).catch(() => undefined);
}

export function pageLocalPreviewDoc(id: string): string | undefined {
  return pageLocal.get(id);
}
