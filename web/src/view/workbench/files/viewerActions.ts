/**
 * What the file viewer does with what it shows: save and copy an image, and find the lines the
 * user selected in the source view for a reference.
 */
import type { ComputerBridge } from '../../../core/bridge/bridge';
import { imageMime } from '../../../preview/fileKinds';
import type { OpenFile } from '../../files/filesStore';
import { tv } from '../../i18n';

export interface ViewerImage {
  blob: Blob;
  /** Bytes of the original; 0 for the compressed stand-in. */
  size: number;
  /** The original was too large; this is the host's compressed copy. */
  compressed: boolean;
}

function base64Bytes(base64: string): Uint8Array {
  const raw = atob(base64);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

/**
 * The image's bytes, else the host's compressed copy of it, read on the computer `bridge` reaches;
 * throws when neither can be read.
 */
export async function loadViewerImage(
  bridge: Pick<ComputerBridge, 'workspaceReadBytes' | 'workspaceReadMedia'>,
  file: Pick<OpenFile, 'workspacePath' | 'path'>,
): Promise<ViewerImage> {
  try {
    const bytes = await bridge.workspaceReadBytes(file.workspacePath, file.path);
    const mime = imageMime(file.path) ?? 'application/octet-stream';
    return { blob: new Blob([bytes as BlobPart], { type: mime }), size: bytes.length, compressed: false };
  } catch {
    const media = (await bridge.workspaceReadMedia(file.workspacePath, file.path)) as {
      base64?: string;
      mime?: string;
    };
    if (!media?.base64) throw new Error(tv('fileView.imageFailed'));
    const bytes = base64Bytes(media.base64);
    return { blob: new Blob([bytes as BlobPart], { type: media.mime ?? 'image/jpeg' }), size: 0, compressed: true };
  }
}

export { copyViewerImage, saveViewerImage, savesWithDialog } from '../../files/imageFile';
export type { ImageCopyDeps, ImageSaveDeps } from '../../files/imageFile';

export interface LineRange {
  from: number;
  to: number;
}

function textBetween(from: Node, node: Node, offset: number): string {
  const range = from.ownerDocument!.createRange();
  range.setStart(from, 0);
  range.setEnd(node, offset);
  return range.toString();
}

/**
 * 1-based line of a point inside `code`, and whether it sits at the very start of that line. The
 * highlighter draws one element per line; plain text is split at line breaks instead.
 */
function lineAt(code: Element, node: Node, offset: number): { line: number; atStart: boolean } {
  const lines = [...code.children];
  if (lines.length === 0) {
    const before = textBetween(code, node, offset);
    let line = 1;
    for (const ch of before) if (ch === '\n') line += 1;
    return { line, atStart: before.length === 0 || before.endsWith('\n') };
  }
  if (node === code) {
    if (offset >= lines.length) return { line: lines.length, atStart: false };
    return { line: offset + 1, atStart: true };
  }
  for (let i = lines.length - 1; i >= 0; i--) {
    const el = lines[i]!;
    if (el.contains(node)) return { line: i + 1, atStart: textBetween(el, node, offset) === '' };
    // A point between line elements belongs to the end of the line before it.
    if (el.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_FOLLOWING) return { line: i + 1, atStart: false };
  }
  return { line: 1, atStart: true };
}

/**
 * The lines a selection covers in a code block, ordered and 1-based. A selection that ends at the
 * start of a later line does not take that line. Nothing for an empty selection or one that
 * leaves the block.
 */
export function selectedLineRange(code: Element | null, selection: Selection | null): LineRange | null {
  if (!code || !selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0);
  if (!code.contains(range.startContainer) || !code.contains(range.endContainer)) return null;
  const start = lineAt(code, range.startContainer, range.startOffset);
  const end = lineAt(code, range.endContainer, range.endOffset);
  let last = end.line;
  if (end.atStart && last > start.line) last -= 1;
  return { from: Math.min(start.line, last), to: Math.max(start.line, last) };
}
