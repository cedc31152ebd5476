// Local file references in agent-written HTML (answers and previews): media through "qv-file:"
// links, file cards and code excerpts. Parsing and markup only; reading is the caller's reader.

export type FileRefKind = 'media' | 'link' | 'file' | 'code';

export interface FileRef {
  path: string;
  kind: FileRefKind;
  line?: number;
}

export type ReadRequest = { path: string; kind: 'bytes' } | { path: string; kind: 'text'; lines?: string };
export type BytesAnswer = { ok: boolean; bytes?: Uint8Array; mime?: string };
export type TextAnswer = { ok: boolean; text?: string; from?: number };

export interface LocalFileReader {
  (request: { path: string; kind: 'bytes' }): Promise<BytesAnswer>;
  (request: { path: string; kind: 'text'; lines?: string }): Promise<TextAnswer>;
}

export const MEDIA_BUDGET_BYTES = 8 * 1024 * 1024;
const SCHEME = 'qv-file:';

const MIME: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  svg: 'image/svg+xml',
  bmp: 'image/bmp',
  ico: 'image/x-icon',
  avif: 'image/avif',
  mp4: 'video/mp4',
  m4v: 'video/mp4',
  webm: 'video/webm',
  mov: 'video/quicktime',
  ogv: 'video/ogg',
  mp3: 'audio/mpeg',
  m4a: 'audio/mp4',
  aac: 'audio/aac',
  wav: 'audio/wav',
  ogg: 'audio/ogg',
  oga: 'audio/ogg',
  opus: 'audio/ogg',
  flac: 'audio/flac',
};

export function mimeOfPath(path: string): string | undefined {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? MIME[name.slice(dot + 1).toLowerCase()] : undefined;
}

function decodeEntities(text: string): string {
  return text
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&');
}

const escapeText = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const escapeAttr = (text: string) => escapeText(text).replace(/"/g, '&quot;');

/** "a.ts#L10-L20" and "a.ts:10" name a line; a name without extension before ":" stays a path. */
export function parseFileRef(text: string): { path: string; line?: number } {
  const t = decodeEntities(text).trim();
  const hash = /^(.*)#L(\d+)(?:-L?(\d+))?$/.exec(t);
  if (hash?.[1]) return { path: hash[1], line: Number(hash[2]) };
  const colon = /^(.*\.[A-Za-z0-9]+):(\d+)$/.exec(t);
  if (colon?.[1]) return { path: colon[1], line: Number(colon[2]) };
  return { path: t };
}

const ATTR = /\b(src|poster|data-qv-src|data-qv-poster|href)\s*=\s*("([^"]*)"|'([^']*)')/gi;
const TAG = /<(qv-file|qv-code)\b([^>]*)>/gi;

function attrOf(attrs: string, name: string): string | undefined {
  const m = new RegExp(`\\b${name}\\s*=\\s*("([^"]*)"|'([^']*)')`, 'i').exec(attrs);
  return m ? (m[2] ?? m[3]) : undefined;
}

/** Every local file reference of a page, once per kind, path and line. */
export function collectFileRefs(html: string): FileRef[] {
  const out: FileRef[] = [];
  const seen = new Set<string>();
  const add = (kind: FileRefKind, text: string) => {
    const { path, line } = parseFileRef(text);
    if (!path) return;
    const key = `${kind}\n${path}\n${line ?? ''}`;
    if (seen.has(key)) return;
    seen.add(key);
    out.push(line === undefined ? { path, kind } : { path, kind, line });
  };
  for (const m of html.matchAll(ATTR)) {
    const name = (m[1] ?? '').toLowerCase();
    const value = m[3] ?? m[4] ?? '';
    if (name.startsWith('data-qv-')) add('media', value);
    else if (name === 'href') {
      if (value.startsWith(SCHEME)) add('link', value.slice(SCHEME.length));
    } else if (value.startsWith(SCHEME)) add('media', value.slice(SCHEME.length));
  }
  for (const m of html.matchAll(TAG)) {
    const attrs = m[2] ?? '';
    const path = attrOf(attrs, 'path');
    if (path === undefined) continue;
    const line = attrOf(attrs, 'line');
    add((m[1] ?? '').toLowerCase() === 'qv-code' ? 'code' : 'file', line ? `${path}#L${line}` : path);
  }
  return out;
}

export function fileRefPaths(refs: FileRef[]): Set<string> {
  return new Set(refs.map((r) => r.path));
}

const MEDIA_ATTR = /\b(src|poster)\s*=\s*("qv-file:([^"]*)"|'qv-file:([^']*)')/gi;

/** Local media waits until the page is rendered: src/poster become data-qv-src/data-qv-poster. */
export function deferLocalMedia(html: string): string {
  if (!html.includes(SCHEME)) return html;
  return html.replace(
    MEDIA_ATTR,
    (_all, name: string, _q, dq?: string, sq?: string) =>
      `data-qv-${name.toLowerCase()}="${(dq ?? sq ?? '').replace(/"/g, '&quot;')}"`,
  );
}

/** A file card: the name (with the line) and the folder. */
export function fileCardHtml(path: string, line?: number | string, extra = ''): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const name = path.slice(cut + 1);
  const dir = cut >= 0 ? path.slice(0, cut) : '';
  const hasLine = line !== undefined && line !== '';
  return `<qv-file path="${escapeAttr(path)}"${hasLine ? ` line="${escapeAttr(String(line))}"` : ''}${extra} data-qv-filled><span class="qv-file-name">${escapeText(name)}${hasLine ? `:${escapeText(String(line))}` : ''}</span><span class="qv-file-dir">${escapeText(dir)}</span></qv-file>`;
}

/** "N", "N-M" or "N:M"; anything else the first 400 lines. */
export function parseLineRange(text: string | undefined): { offset: number; limit: number } {
  const m = /^\s*(\d+)\s*(?:[-:]\s*(\d+)\s*)?$/.exec(text ?? '');
  if (!m) return { offset: 1, limit: 400 };
  const offset = Math.max(1, Number(m[1]));
  const end = m[2] !== undefined ? Math.max(offset, Number(m[2])) : offset + 399;
  return { offset, limit: Math.min(400, end - offset + 1) };
}

/** Drops the "N→" markers the line reader puts on the first line and every tenth. */
export function stripLineArrows(text: string, firstLine: number): string {
  return text
    .split('\n')
    .map((line, i) => {
      const n = firstLine + i;
      return i === 0 || n % 10 === 0 ? line.replace(/^\s*\d+\u2192/, '') : line;
    })
    .join('\n');
}

function toBase64Default(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

const CODE_ELEMENT = /<qv-code\b([^>]*)>([\s\S]*?)<\/qv-code>/gi;
const FILE_ELEMENT = /<qv-file\b([^>]*)>(\s*)<\/qv-file>/gi;

/** Fills a page: media as data URLs within the budget, excerpts with their lines, cards with markup. */
export async function inlineLocalFiles(
  html: string,
  read: LocalFileReader,
  toBase64: (bytes: Uint8Array) => string = toBase64Default,
): Promise<string> {
  if (!html.includes(SCHEME) && !/<qv-(file|code)\b/i.test(html)) return html;
  const resolved = new Map<string, string>();
  let budget = MEDIA_BUDGET_BYTES;
  for (const ref of collectFileRefs(html)) {
    if (ref.kind !== 'media') continue;
    const key = ref.line === undefined ? ref.path : `${ref.path}#L${ref.line}`;
    if (resolved.has(key)) continue;
    let answer: BytesAnswer;
    try {
      answer = await read({ path: ref.path, kind: 'bytes' });
    } catch {
      continue;
    }
    const size = answer.bytes?.length ?? 0;
    if (!answer.ok || !answer.bytes || size === 0 || size > budget) continue;
    budget -= size;
    resolved.set(
      key,
      `data:${answer.mime ?? mimeOfPath(ref.path) ?? 'application/octet-stream'};base64,${toBase64(answer.bytes)}`,
    );
  }
  let out = html.replace(MEDIA_ATTR, (_all, name: string, _q, dq?: string, sq?: string) => {
    const raw = dq ?? sq ?? '';
    const { path, line } = parseFileRef(raw);
    const url = resolved.get(line === undefined ? path : `${path}#L${line}`);
    return url ? `${name}="${url}"` : `data-qv-${name.toLowerCase()}="${raw.replace(/"/g, '&quot;')}"`;
  });

  const codes = [...out.matchAll(CODE_ELEMENT)].filter((m) => attrOf(m[1] ?? '', 'path') !== undefined);
  const filled: string[] = [];
  for (const m of codes) {
    const attrs = m[1] ?? '';
    const path = decodeEntities(attrOf(attrs, 'path') ?? '');
    const lines = attrOf(attrs, 'lines');
    const first = /^\d+/.exec(lines ?? '')?.[0];
    let answer: TextAnswer;
    try {
      answer = await read({ path, kind: 'text', lines });
    } catch {
      answer = { ok: false };
    }
    const ok = answer.ok && typeof answer.text === 'string';
    const card = fileCardHtml(path, first, ok ? '' : ' missing');
    let body = '';
    if (ok) {
      const from = answer.from ?? 1;
      const textLines = (answer.text as string).replace(/\n$/, '').split('\n');
      body = `<pre>${textLines.map((l, i) => `<span data-n="${from + i}">${escapeText(l)}</span>`).join('\n')}</pre>`;
    }
    filled.push(`<qv-code${attrs} loaded data-qv-filled>${card}${body}</qv-code>`);
  }
  for (let i = codes.length - 1; i >= 0; i -= 1) {
    const m = codes[i] as RegExpMatchArray;
    const start = m.index ?? 0;
    out = out.slice(0, start) + filled[i] + out.slice(start + m[0].length);
  }
  out = out.replace(FILE_ELEMENT, (all, attrs: string) => {
    const path = attrOf(attrs, 'path');
    if (path === undefined || /\bdata-qv-filled\b/.test(attrs)) return all;
    return fileCardHtml(decodeEntities(path), attrOf(attrs, 'line'), /\bblock\b/.test(attrs) ? ' block' : '');
  });
  return out;
}
