// What a page hosting preview frames owes them: file answers limited to the page's own paths and
// read only through the confined reader, a throttle on opening links, and the theme.
import {
  collectFileRefs,
  fileRefPaths,
  mimeOfPath,
  type BytesAnswer,
  type LocalFileReader,
} from '@/model/fileRefs/localFiles';
import type { PreviewTheme } from './protocol';

export const LOCAL_MEDIA_MAX_BYTES = 25165824;
export const REMOTE_MEDIA_MAX_BYTES = 4194304;
export const OPEN_THROTTLE_MS = 1500;
/** What the media of one page may take together; later media stay unloaded. */
export const PAGE_MEDIA_BUDGET_BYTES = 8388608;

/**
 * The media budget of the page a frame shows. Media are charged in the order the page asked for
 * them (reads are taken one after another), each path once; a new page starts a new budget.
 */
export interface MediaBudget {
  /** Runs one media read in turn and answers whether its `bytes` still fit the page's budget. */
  charge(page: string, path: string, read: () => Promise<number | null>): Promise<boolean>;
}

export function createMediaBudget(limit = PAGE_MEDIA_BUDGET_BYTES): MediaBudget {
  let page: string | null = null;
  let left = limit;
  const charged = new Map<string, boolean>();
  let queue: Promise<unknown> = Promise.resolve();
  return {
    charge(forPage, path, read) {
      const turn = queue.then(async () => {
        if (forPage !== page) {
          page = forPage;
          left = limit;
          charged.clear();
        }
        const known = charged.get(path);
        if (known !== undefined) return known;
        const bytes = await read();
        if (bytes === null) return false;
        const fits = bytes <= left;
        if (fits) left -= bytes;
        charged.set(path, fits);
        return fits;
      });
      queue = turn.catch(() => undefined);
      return turn;
    },
  };
}

export interface FileDataMessage {
  type: 'file-data';
  id: number;
  ok: boolean;
  reason?: 'missing' | 'toolarge';
  text?: string;
  from?: number;
  bytes?: ArrayBuffer;
  mime?: string;
}

/** The paths a page may ask for: the local references in its own source. */
export function allowedPreviewPaths(html: string): Set<string> {
  return fileRefPaths(collectFileRefs(html));
}

/**
 * Answers one `file-request`. A path the page does not declare, or one the confined reader refuses
 * (outside the workspace roots and the attachments folder after links are resolved), is "missing".
 */
export async function answerFileRequest(
  request: { id: unknown; path: unknown; kind: unknown; lines?: unknown },
  allowed: Set<string>,
  reader: LocalFileReader,
  options: { remote?: boolean; budget?: MediaBudget; page?: string } = {},
): Promise<FileDataMessage> {
  const id = Number(request.id);
  const path = typeof request.path === 'string' ? request.path : '';
  const missing: FileDataMessage = { type: 'file-data', id, ok: false, reason: 'missing' };
  if (!path || !allowed.has(path)) return missing;
  try {
    if (request.kind === 'bytes' || (request.kind === 'stat' && mimeOfPath(path))) {
      const read: { answer?: BytesAnswer } = {};
      const readBytes = async () => {
        const got = await reader({ path, kind: 'bytes' });
        read.answer = got;
        return got.ok && got.bytes && got.bytes.length > 0 ? got.bytes.length : null;
      };
      const budget = request.kind === 'bytes' && mimeOfPath(path) ? options.budget : undefined;
      const fits = budget ? await budget.charge(options.page ?? '', path, readBytes) : (await readBytes()) !== null;
      // A path the budget already knows is not read by it again.
      if (!read.answer) await readBytes();
      const answer = read.answer;
      if (!answer?.ok || !answer.bytes || answer.bytes.length === 0) return missing;
      const limit = options.remote ? REMOTE_MEDIA_MAX_BYTES : LOCAL_MEDIA_MAX_BYTES;
      if (answer.bytes.length > limit || !fits) return { type: 'file-data', id, ok: false, reason: 'toolarge' };
      if (request.kind === 'stat') return { type: 'file-data', id, ok: true };
      const bytes = answer.bytes.slice().buffer;
      return { type: 'file-data', id, ok: true, bytes, mime: answer.mime ?? 'application/octet-stream' };
    }
    const lines = request.kind === 'stat' ? '1' : typeof request.lines === 'string' ? request.lines : '';
    const answer = await reader({ path, kind: 'text', lines });
    if (!answer.ok) return missing;
    if (request.kind === 'stat') return { type: 'file-data', id, ok: true };
    return { type: 'file-data', id, ok: true, text: answer.text ?? '', from: answer.from ?? 1 };
  } catch {
    return missing;
  }
}

/** Opening links from frames: at most one per `ms`. */
export function makeOpenThrottle(ms = OPEN_THROTTLE_MS, now: () => number = Date.now): (url: string) => boolean {
  let last = -Infinity;
  return (url: string) => {
    if (!/^(https?|mailto):/i.test(url)) return false;
    const t = now();
    if (t - last < ms) return false;
    last = t;
    return true;
  };
}

/** Preview variable, application variable, default. */
export const PREVIEW_THEME_VARS: readonly (readonly [string, string, string])[] = [
  ['bg', '--surface-0', '#ffffff'],
  ['surface', '--surface-1', '#f6f6f7'],
  ['surface-2', '--surface-2', '#eeeef0'],
  ['fg', '--content-1', '#111111'],
  ['muted', '--content-3', '#6b6b73'],
  ['border', '--line-1', '#e4e4e7'],
  ['accent', '--brand', '#2563eb'],
  ['accent-fg', '--on-brand', '#ffffff'],
  ['success', '--ok', '#16a34a'],
  ['warning', '--warn', '#d97706'],
  ['danger', '--danger', '#dc2626'],
  ['info', '--info', '#0284c7'],
  ['think', '--agent-think', '#7c6aa8'],
  ['font', '--font-sans', 'system-ui, -apple-system, "Segoe UI", sans-serif'],
  ['mono', '--font-mono', 'ui-monospace, SFMono-Regular, Menlo, monospace'],
];

export function readPreviewTheme(
  root: HTMLElement = document.documentElement,
  text?: Record<string, string>,
): PreviewTheme {
  const style = getComputedStyle(root);
  const vars: Record<string, string> = {};
  for (const [name, appVar, fallback] of PREVIEW_THEME_VARS)
    vars[name] = style.getPropertyValue(appVar).trim() || fallback;
  vars.radius = '10px';
  return { dark: root.classList.contains('dark'), vars, ...(text ? { text } : {}) };
}
