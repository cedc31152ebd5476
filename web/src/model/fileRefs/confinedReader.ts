import { callOn, type NativeInvoker } from '../../core/host/callNative';
import {
  mimeOfPath,
  parseLineRange,
  stripLineArrows,
  type BytesAnswer,
  type LocalFileReader,
  type TextAnswer,
} from './localFiles';

interface ConfinedReaderBase {
  /** The workspace roots a page may read from. */
  roots: string[];
  /** The attachments folder, readable too. */
  attachmentsDir?: string;
  /** The path with every symbolic link resolved; by default the native read resolves and checks. */
  resolvePath?: (path: string) => Promise<string>;
  /** Bytes of any file type, not only media (a previewed page inlines its stylesheets and scripts). */
  anyFileType?: boolean;
  /** Refuses a file whose real path below its root has a name beginning with "." (the native read checks it). */
  refuseDotNames?: boolean;
}

/** The reads themselves, when they are not the native commands. */
interface ConfinedReads {
  readBytes: (path: string) => Promise<Uint8Array>;
  readLines: (path: string, offset: number, limit: number) => Promise<{ content: string; startLine: number }>;
}

/**
 * The native commands of the computer that holds the roots (the active one's `native`: a
 * controlled computer's files are read there), or the reads themselves.
 */
export type ConfinedReaderOptions = ConfinedReaderBase &
  ({ native: NativeInvoker } | (ConfinedReads & { native?: undefined }));

function normalize(path: string): string {
  const p = path.replace(/\\/g, '/').replace(/\/+/g, '/');
  return p.length > 1 ? p.replace(/\/$/, '') : p;
}

function inside(path: string, root: string): boolean {
  const r = normalize(root);
  const p = normalize(path);
  return p === r || p.startsWith(r === '/' ? '/' : `${r}/`);
}

const isMediaType = (mime: string | undefined) => !!mime && /^(image|video|audio)\//.test(mime);

/**
 * The only reader file references in rich answers get: paths stay inside the workspace roots or
 * the attachments folder after every symbolic link is resolved; bytes only for image, video and
 * audio files, text only as line excerpts. Anything else answers ok false.
 */
export function makeConfinedReader(options: ConfinedReaderOptions): LocalFileReader {
  const roots = [...options.roots, ...(options.attachmentsDir ? [options.attachmentsDir] : [])]
    .filter(Boolean)
    .map(normalize);
  // The native read resolves every link and refuses a target outside `confineTo`, so the check
  // and the read are one step; the page-side check below only keeps obvious escapes off the wire.
  const confineTo = roots;
  const dotRule = options.refuseDotNames ? { refuseDotNames: true } : {};
  const resolvePath = options.resolvePath ?? (async (path: string) => path);
  const { native } = options;
  const reads: ConfinedReads = native
    ? {
        readBytes: async (path) =>
          new Uint8Array(
            await callOn<ArrayLike<number>>(native, 'workspace_read_bytes', { path, confineTo, ...dotRule }),
          ),
        readLines: (path, offset, limit) =>
          callOn<{ content: string; startLine: number }>(native, 'workspace_read_lines', {
            path,
            offset,
            limit,
            confineTo,
          }),
      }
    : (options as ConfinedReads);
  const { readBytes, readLines } = reads;

  const confine = async (requested: string): Promise<string | undefined> => {
    if (roots.length === 0) return undefined;
    const p = normalize(requested.trim());
    if (!p || p.split('/').includes('..')) return undefined;
    const absolute = p.startsWith('/') ? p : `${roots[0]}/${p}`;
    if (!roots.some((r) => inside(absolute, r))) return undefined;
    let real: string;
    try {
      real = normalize(await resolvePath(absolute));
    } catch {
      return undefined;
    }
    const realRoots = await Promise.all(roots.map((r) => resolvePath(r).then(normalize, () => r)));
    return realRoots.some((r) => inside(real, r)) ? real : undefined;
  };

  const reader = async (request: {
    path: string;
    kind: 'bytes' | 'text';
    lines?: string;
  }): Promise<BytesAnswer | TextAnswer> => {
    const real = await confine(request.path);
    if (!real) return { ok: false };
    try {
      if (request.kind === 'bytes') {
        const mime = mimeOfPath(real);
        if (!options.anyFileType && !isMediaType(mime)) return { ok: false };
        return { ok: true, bytes: await readBytes(real), ...(mime ? { mime } : {}) };
      }
      const { offset, limit } = parseLineRange(request.lines);
      const result = await readLines(real, offset, limit);
      return { ok: true, text: stripLineArrows(result.content, result.startLine), from: result.startLine };
    } catch {
      return { ok: false };
    }
  };
  return reader as LocalFileReader;
}
