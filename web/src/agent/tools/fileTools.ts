/** read_file, write_file and edit. */
import type { ToolResult } from '../turn';
import { approvalDetail, toolPathArgument } from './arguments';
import {
  checkReadScope,
  mediaKindOf,
  resolveToolPath,
  workspaceEditText,
  workspaceFileSize,
  workspaceReadLines,
  workspaceReadMedia,
  workspaceReadText,
  workspaceWriteText,
  writeOptionsOf,
  PathRefusal,
  type MediaAnswer,
  type TextEditOutcome,
} from './bridge';
import type { AgentWorkspace, ToolContext } from './context';
import { confirmReadOnlyWrite } from './readOnlyWrite';
import { postEditDiagnostics } from './diagnostics';
import { artifactKindOf, assertMediaPathsInside, lastSegment, relPathIn, resolveRootForPath } from './workspaceHelpers';
import { isAbsolutePath, isSameOrInside } from '../../core/workspace/paths';

export const READ_TOKEN_LIMIT = 25000;
const WHOLE_FILE_LIMIT = 2000000;

const CJK = /[\u3000-\u303f\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff00-\uffef\uac00-\ud7af]/g;

export function estimateReadTokens(text: string): number {
  const cjk = text.match(CJK)?.length ?? 0;
  return cjk + Math.ceil((text.length - cjk) / 4);
}

const grouped = (n: number) => n.toLocaleString('en-US');

/** Absolute writes outside the workspace need full access; relative ones stay inside the root. */
function resolveWritePath(workspace: AgentWorkspace, root: string, path: string): string {
  const absolute = resolveToolPath(root, path);
  if (!isAbsolutePath(path.trim())) return absolute;
  if (workspace.security.sandboxMode === 'full') return absolute;
  if (workspace.roots.some((r) => isSameOrInside(r.path, absolute))) return absolute;
  throw new PathRefusal(
    `OUTSIDE_WORKSPACE: cannot write outside the workspace: ${absolute} (workspace: ${root}). Choose "Full access" in the workspace settings, or write a new file inside the workspace.`,
  );
}

function mediaReadResult(path: string, absPath: string, media: MediaAnswer): ToolResult {
  if (media.kind === 'image') {
    if (!media.base64 || !media.mime)
      return { ok: false, content: `Failed to decode image: ${path}`, error: 'decode_failed' };
    const size = media.width && media.height ? `${media.width}x${media.height}` : 'unknown size';
    return {
      ok: true,
      content: `[image] ${path} (${size}, ${media.bytes ?? 0} bytes on disk) is attached below. Read it visually; do not guess its contents from the filename.`,
      images: [
        { url: `data:${media.mime};base64,${media.base64}`, detail: 'high', alt: `[image ${path} (${size}) omitted]` },
      ],
      meta: {
        path,
        absPath,
        kind: 'image',
        width: media.width,
        height: media.height,
        bytes: media.bytes,
        mime: media.mime,
      },
    };
  }
  if (media.textEmpty) {
    return {
      ok: true,
      content:
        `[pdf] ${path} (${media.bytes ?? 0} bytes) contains no extractable text layer. This does NOT mean the document is empty — it is most likely a scan or image-only layout. ` +
        'Do not conclude anything about its contents from this result. To read it, render the pages to images with a Python script via run_shell (e.g. pymupdf) and read those.',
      meta: { kind: 'pdf', bytes: media.bytes, textEmpty: true },
    };
  }
  const text = media.text ?? '';
  let content = `[pdf] ${path} extracted text${media.truncated ? ' (truncated by length)' : ''}:\n\n${text}`;
  if (media.truncated) {
    content +=
      '\n\n[the rest was cut for length; for a specific section, search this text or render pages with a Python script via run_shell]';
  }
  return {
    ok: true,
    content,
    meta: {
      kind: 'pdf',
      bytes: media.bytes,
      chars: text.length,
      truncated: !!media.truncated,
      preview: text.slice(0, 4000),
    },
  };
}

export async function readFileTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const path = toolPathArgument(args).trim();
  const { root, workspace } = await assertMediaPathsInside(context, path);
  const absPath = resolveToolPath(resolveRootForPath(workspace, path, root), path);
  await checkReadScope(context, workspace, absPath);
  const kind = await mediaKindOf(absPath);
  if (kind) {
    try {
      return mediaReadResult(path, absPath, await workspaceReadMedia(absPath));
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      return { ok: false, content: `Cannot read ${kind} ${path}: ${message}`, error: message };
    }
  }
  const rawOffset = args.offset;
  const offsetNumber = rawOffset === '' || rawOffset === null || rawOffset === undefined ? NaN : Number(rawOffset);
  const offset = Number.isFinite(offsetNumber) && Math.trunc(offsetNumber) !== 0 ? Math.trunc(offsetNumber) : undefined;
  const limitNumber = Number(args.limit);
  const limit = Number.isFinite(limitNumber) && limitNumber > 0 ? Math.floor(limitNumber) : undefined;
  let answer;
  try {
    answer = await workspaceReadLines(absPath, offset, limit);
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    return { ok: false, content: message, error: message, meta: { path, absPath } };
  }
  const tokens = estimateReadTokens(answer.content);
  const base = {
    path,
    absPath,
    chars: answer.content.length,
    bytes: answer.bytes,
    startLine: answer.startLine,
    endLine: answer.endLine,
    totalLines: answer.totalLines,
    hasMore: answer.hasMore,
    tokens,
  };
  if (tokens > READ_TOKEN_LIMIT) {
    const { startLine: s, endLine: e, totalLines: n } = answer;
    const half = Math.max(1, Math.floor((e - s + 1) / 2));
    return {
      ok: false,
      content:
        `This range is about ${tokens} tokens (lines ${s}-${e} of ${n}), over the 25000-token limit for one read_file call. Nothing was returned — asking for less is cheaper than getting a truncated copy you then have to page through.\n` +
        `Do one of these:\n- Narrow the range: read_file(path, offset=${s}, limit=${half})\n- grep for the symbol you actually need and read only around the hit\n- Last ${half} lines instead: read_file(path, offset=-${half})`,
      error: 'read_file range too large',
      meta: base,
    };
  }
  let content = answer.content;
  if (answer.hasMore) {
    content += `\n\n[${answer.totalLines - answer.endLine} of ${answer.totalLines} lines still unread. Need the rest? read_file(path, offset=${answer.endLine + 1}). If you narrowed this read yourself, one call with no offset/limit would have covered the file.]`;
  }
  return { ok: true, content, meta: { ...base, truncated: false, preview: answer.content.slice(0, 4000) } };
}

type Existing = { kind: 'missing' } | { kind: 'tooLarge'; size: number } | { kind: 'text'; text: string };

async function readExistingForRewrite(absPath: string): Promise<Existing> {
  let text: string;
  try {
    text = await workspaceReadText(absPath, WHOLE_FILE_LIMIT + 1);
  } catch {
    return { kind: 'missing' };
  }
  if (new TextEncoder().encode(text).length > WHOLE_FILE_LIMIT)
    return { kind: 'tooLarge', size: await workspaceFileSize(absPath) };
  return { kind: 'text', text };
}

function sizeText(size: number): string {
  if (!size) return 'over 2.0 MB';
  const mb = size / 1000000;
  return `${size >= 10000000 ? Math.round(mb) : mb.toFixed(1)} MB (${grouped(size)} bytes)`;
}

const lineCount = (text: string) => (text === '' ? 0 : text.split('\n').length);

const REWRITE_HINT =
  '\n- If you really mean to replace the whole file with this content, call write_file again with `overwrite: true`.';

/** Refuses a rewrite that would silently throw away most of a file. */
export function shrinkGuard(
  path: string,
  oldText: string,
  content: string,
  overwrite: boolean,
  relPath: string,
): ToolResult | null {
  if (overwrite || oldText.length < 1000 || content.length >= oldText.length / 2) return null;
  const C = oldText.length;
  const c = content.length;
  const q = Math.max(1, Math.round((c / C) * 100));
  return {
    ok: false,
    error: 'overwrite_refused',
    content:
      `Refused to overwrite ${path}: it currently has ${grouped(lineCount(oldText))} lines (${grouped(C)} chars) and the new content is only ${grouped(lineCount(content))} lines (${grouped(c)} chars, about ${q}% of the file), so this would throw away most of it. Nothing was written.\n` +
      "- If you meant to add or change a section, use `edit` (old_string → new_string) — to append, use the file's last lines as old_string and include them again in new_string." +
      REWRITE_HINT,
    meta: {
      path,
      relPath,
      existingChars: C,
      existingLines: lineCount(oldText),
      incomingChars: c,
      incomingLines: lineCount(content),
    },
  };
}

export async function writeFileTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const path = toolPathArgument(args).trim();
  const { root, workspace } = await assertMediaPathsInside(context, path);
  const absPath = resolveWritePath(workspace, resolveRootForPath(workspace, path, root), path);
  const relPath = relPathIn(workspace, absPath, path);
  const content = args.content === undefined || args.content === null ? '' : String(args.content);
  const overwrite = args.overwrite === true;
  const existing = await readExistingForRewrite(absPath);
  if (existing.kind === 'tooLarge' && !overwrite) {
    return {
      ok: false,
      error: 'overwrite_refused',
      content:
        `Refused to overwrite ${path}: it is ${sizeText(existing.size)} and the new content is only ${grouped(content.length)} chars, so this would throw away almost all of it. Nothing was written.\n` +
        '- If you meant to add or change a section, use `edit` (old_string → new_string); it works on files of any size.' +
        REWRITE_HINT,
      meta: { path, relPath, existingBytes: existing.size, incomingChars: content.length },
    };
  }
  const oldText = existing.kind === 'text' ? existing.text : '';
  const refused = shrinkGuard(path, oldText, content, overwrite, relPath);
  if (refused) return refused;
  const confirmed = await confirmReadOnlyWrite(context, workspace, path, approvalDetail(path, content));
  if (!confirmed.ok) return confirmed.result;
  const writeRoot = resolveRootForPath(workspace, absPath, root);
  await context.services.captureBaseline(context.sessionId, writeRoot, path, context.messageKey);
  const written = await workspaceWriteText(absPath, content, writeOptionsOf(workspace));
  const artifact = {
    path: absPath,
    filename: lastSegment(path),
    relPath: path,
    bytes: written.bytes,
    kind: artifactKindOf(path),
  };
  context.onArtifact(artifact);
  const meta: Record<string, unknown> = {
    path: absPath,
    relPath,
    bytes: written.bytes,
    chars: content.length,
    created: existing.kind !== 'text',
    preview: content.slice(0, 4000),
  };
  if (existing.kind === 'text' && oldText !== content) {
    meta.hunk = {
      line: 1,
      before: oldText.slice(0, 2000),
      after: content.slice(0, 2000),
      ...(oldText.length > 2000 || content.length > 2000 ? { truncated: true } : {}),
    };
  }
  const diagnostics = await postEditDiagnostics(context, writeRoot, absPath);
  return {
    ok: true,
    content: JSON.stringify({ saved: true, path: absPath, bytes: written.bytes }) + diagnostics.note,
    artifact,
    meta: { ...meta, ...diagnostics.meta },
  };
}

export function editFailureResult(path: string, outcome: TextEditOutcome): ToolResult {
  switch (outcome.status) {
    case 'no_op':
      return {
        ok: false,
        error: 'no_op',
        content: outcome.diagnosis
          ? `${path}: this edit would change nothing. ${outcome.diagnosis}`
          : `${path}: old_string and new_string are identical; nothing to change`,
      };
    case 'would_overwrite':
      return {
        ok: false,
        error: 'would_overwrite',
        content: `${path} already exists and is non-empty; an empty old_string cannot overwrite it. To change its contents, provide a specific old_string.`,
      };
    case 'ambiguous':
      return {
        ok: false,
        error: 'ambiguous',
        content: `old_string appears ${outcome.occurrences ?? 0} times in ${path}, so it is unclear which one to change. Add a few surrounding lines to make it unique, or set replace_all to true to change them all.`,
      };
    default:
      return {
        ok: false,
        error: 'not_found',
        content:
          `Could not find old_string in ${path}.${outcome.diagnosis ? ` ${outcome.diagnosis}` : ''} The match is byte-for-byte: copy the text exactly as read_file shows it, including quote style, indentation and trailing whitespace. ` +
          'The `N→` line-number prefix read_file adds is not part of the file.',
      };
  }
}

export async function editTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const path = toolPathArgument(args).trim();
  const oldString = typeof args.old_string === 'string' ? args.old_string : '';
  const newString = typeof args.new_string === 'string' ? args.new_string : '';
  const replaceAll = args.replace_all === true;
  if (!path) return { ok: false, content: 'path is empty', error: 'empty_path' };
  const { root, workspace } = await assertMediaPathsInside(context, path);
  const absPath = resolveWritePath(workspace, resolveRootForPath(workspace, path, root), path);
  const relPath = relPathIn(workspace, absPath, path);
  const options = writeOptionsOf(workspace);
  const dry = await workspaceEditText(absPath, { oldString, newString, replaceAll, dryRun: true }, options);
  if (dry.status !== 'ok' && dry.status !== 'created') return editFailureResult(path, dry);
  const text =
    dry.status === 'created'
      ? newString
      : `--- old\n${oldString}\n+++ new\n${newString}${replaceAll ? '\n(replace all occurrences)' : ''}`;
  const confirmed = await confirmReadOnlyWrite(context, workspace, path, approvalDetail(path, text));
  if (!confirmed.ok) return confirmed.result;
  const writeRoot = resolveRootForPath(workspace, absPath, root);
  await context.services.captureBaseline(context.sessionId, writeRoot, path, context.messageKey);
  const outcome = await workspaceEditText(absPath, { oldString, newString, replaceAll, dryRun: false }, options);
  if (outcome.status !== 'ok' && outcome.status !== 'created') return editFailureResult(path, outcome);
  if (outcome.status === 'created') {
    return {
      ok: true,
      content: `Created ${path} (${outcome.bytes ?? 0} bytes)`,
      meta: { path, relPath, absPath, created: true, bytes: outcome.bytes, preview: outcome.preview },
    };
  }
  const diagnostics = await postEditDiagnostics(context, writeRoot, absPath);
  const hunk: Record<string, unknown> = { line: outcome.line, before: outcome.before, after: outcome.after };
  if (outcome.truncated) hunk.truncated = true;
  const meta: Record<string, unknown> = {
    path,
    relPath,
    absPath,
    replaced: outcome.replaced,
    bytes: outcome.bytes,
    preview: outcome.preview,
    hunk,
  };
  if (outcome.eolAligned) meta.eolAligned = true;
  return {
    ok: true,
    content:
      `Edited ${path} (${outcome.replaced ?? 0} replacement(s), ${outcome.bytes ?? 0} bytes)` +
      (outcome.eolAligned
        ? " — line endings were aligned to this file's CRLF/LF style, in both old_string and new_string."
        : '') +
      diagnostics.note,
    meta: { ...meta, ...diagnostics.meta },
  };
}
