// Local file references in agent-written HTML (answers and previews): media through "qv-file:"
// links, file cards and code excerpts: finding the references and reading line ranges. The
// preview frame fills the page itself (media within its budget, excerpts, cards).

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
