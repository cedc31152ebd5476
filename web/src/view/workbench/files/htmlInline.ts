/**
 * Prepares a local HTML file for the sandboxed preview frame: its local stylesheets, scripts,
 * images and icons are read and put into the document, since the frame cannot reach the disk.
 * The page's script can read whatever is inlined, so only web resources are: a stylesheet must
 * be a ".css" file, a script a ".js" file, an image or icon an image type; each must lie under
 * the page's own folder (links resolved by the native read) and no name on its way may begin
 * with "." (".env", ".git/config"). Everything else ends up on the missing list.
 */
import { makeConfinedReader } from '../../../model/fileRefs/confinedReader';
import type { NativeInvoker } from '../../../core/host/callNative';
import type { LocalFileReader } from '../../../model/fileRefs/localFiles';
import { imageMime } from '../../../preview/fileKinds';

export const HTML_READ_MAX = 2_000_000;
export const RESOURCE_READ_MAX = 1_000_000;
export const INLINE_TEXT_MAX = 600_000;
export const INLINE_MEDIA_BUDGET = 1_000_000;

/** "f_" + base 36 of the 32-bit FNV-1a hash of the path's UTF-16 units + "_" + base 36 of its length. */
export function htmlPreviewDocId(path: string): string {
  let hash = 2166136261;
  for (let i = 0; i < path.length; i++) {
    hash ^= path.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return `f_${hash.toString(36)}_${path.length.toString(36)}`;
}

const STYLE_EXTENSIONS = new Set(['css']);
const SCRIPT_EXTENSIONS = new Set(['js', 'mjs', 'cjs']);

function extensionOf(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot <= 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/** Whether the resolved path stays under `folder` with no name below it beginning with ".". */
export function isPageResource(folder: string, path: string): boolean {
  const base = folder.replace(/\\/g, '/').replace(/\/+$/, '');
  if (!path.startsWith(`${base}/`)) return false;
  return path
    .slice(base.length + 1)
    .split('/')
    .every((name) => name !== '' && !name.startsWith('.'));
}

/** A reference the page's own folder can serve: not empty, no fragment-only, no "//", "/" or scheme. */
export function isLocalReference(ref: string | null | undefined): ref is string {
  if (!ref) return false;
  const r = ref.trim();
  if (!r || r.startsWith('#') || r.startsWith('//') || r.startsWith('/')) return false;
  return !/^[A-Za-z][A-Za-z0-9+.-]*:/.test(r) || /^[A-Za-z]:[\\/]/.test(r);
}

function dirname(path: string): string {
  const at = path.lastIndexOf('/');
  return at <= 0 ? '/' : path.slice(0, at);
}

/** Resolves a local reference against the HTML file's folder. */
export function resolveReference(folder: string, ref: string): string {
  const cut = ref.replace(/[?#].*$/s, '');
  let decoded: string;
  try {
    decoded = decodeURIComponent(cut);
  } catch {
    decoded = cut;
  }
  const base = folder.replace(/\\/g, '/');
  const drive = /^[A-Za-z]:/.exec(base)?.[0] ?? '';
  const segments = base.slice(drive.length).split('/').filter(Boolean);
  for (const part of decoded.replace(/\\/g, '/').split('/')) {
    if (!part || part === '.') continue;
    if (part === '..') segments.pop();
    else segments.push(part);
  }
  return `${drive}/${segments.join('/')}`;
}

function toBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export interface InlinedHtml {
  html: string;
  /** Local references that were not put into the document. */
  missing: string[];
}

/** The one folder a page's resources may come from: its own. */
export function resourceRoots(filePath: string): string[] {
  return [dirname(filePath)];
}

/**
 * Reads under the page's folder over `native`, the commands of the computer that holds it; the
 * native read also refuses a link that ends on a dot name.
 */
export function confinedResourceReader(filePath: string, native: NativeInvoker): LocalFileReader {
  return makeConfinedReader({ roots: resourceRoots(filePath), anyFileType: true, refuseDotNames: true, native });
}

/** Puts the local resources of `html` (the file at `filePath`) into the document. */
export async function inlineHtml(html: string, filePath: string, reader: LocalFileReader): Promise<InlinedHtml> {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const folder = dirname(filePath);
  const missing: string[] = [];
  let budget = INLINE_MEDIA_BUDGET;
  let changed = false;

  const read = async (ref: string, max: number): Promise<Uint8Array | undefined> => {
    const path = resolveReference(folder, ref);
    if (!isPageResource(folder, path)) return undefined;
    const answer = await reader({ path, kind: 'bytes' });
    if (!answer.ok || !answer.bytes || answer.bytes.length > max) return undefined;
    return answer.bytes;
  };
  const readText = async (ref: string, types: ReadonlySet<string>): Promise<string | undefined> => {
    if (!types.has(extensionOf(resolveReference(folder, ref)))) return undefined;
    const bytes = await read(ref, RESOURCE_READ_MAX);
    if (!bytes) return undefined;
    const text = new TextDecoder().decode(bytes);
    return text.length > INLINE_TEXT_MAX ? undefined : text;
  };

  for (const link of [...doc.querySelectorAll('link[href]')]) {
    const rel = (link.getAttribute('rel') ?? '').toLowerCase().split(/\s+/);
    const ref = link.getAttribute('href');
    if (!isLocalReference(ref)) continue;
    if (rel.includes('stylesheet')) {
      const text = await readText(ref, STYLE_EXTENSIONS);
      if (text === undefined) {
        missing.push(ref);
        continue;
      }
      const style = doc.createElement('style');
      style.setAttribute('data-qv-inlined', ref);
      const media = link.getAttribute('media');
      if (media) style.setAttribute('media', media);
      style.textContent = text;
      link.replaceWith(style);
      changed = true;
    } else if (rel.includes('icon')) {
      const url = await mediaUrl(ref);
      if (url) {
        link.setAttribute('href', url);
        changed = true;
      }
    }
  }

  for (const script of [...doc.querySelectorAll('script[src]')]) {
    const ref = script.getAttribute('src');
    if (!isLocalReference(ref)) continue;
    const text = await readText(ref, SCRIPT_EXTENSIONS);
    if (text === undefined) {
      missing.push(ref);
      continue;
    }
    script.removeAttribute('src');
    script.setAttribute('data-qv-inlined', ref);
    script.textContent = text.replace(/<\/(script)/gi, '<\\/$1');
    changed = true;
  }

  for (const img of [...doc.querySelectorAll('img[src]')]) {
    const ref = img.getAttribute('src');
    if (!isLocalReference(ref)) continue;
    const url = await mediaUrl(ref);
    if (url) {
      img.setAttribute('src', url);
      changed = true;
    }
  }

  async function mediaUrl(ref: string): Promise<string | undefined> {
    const mime = imageMime(resolveReference(folder, ref));
    const bytes = mime ? await read(ref, budget) : undefined;
    if (!mime || !bytes) {
      missing.push(ref);
      return undefined;
    }
    budget -= bytes.length;
    return `data:${mime};base64,${toBase64(bytes)}`;
  }

  if (!changed) return { html, missing };
  const doctype = /^\s*<!doctype[^>]*>/i.exec(html)?.[0];
  const out = doc.documentElement.outerHTML;
  return { html: doctype ? `${doctype.trim()}\n${out}` : out, missing };
}
