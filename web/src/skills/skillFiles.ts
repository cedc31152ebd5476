/** The extra files a saved skill carries, and the review text shown before it is written. */
import { t } from '../core/i18n/i18n';
import { normalizeSkillFilePath } from './names';

export interface SkillFile {
  path: string;
  content: string;
}

const MAX_FILES = 16;
const MAX_FILE_CHARS = 32_000;
const MAX_TOTAL_CHARS = 160_000;

export type SkillFilesCheck = { ok: true; files: SkillFile[] } | { ok: false; error: string };

export function validateSkillFiles(value: unknown): SkillFilesCheck {
  if (value === undefined || value === null) return { ok: true, files: [] };
  if (!Array.isArray(value)) return { ok: false, error: 'files must be an array of { path, content } objects.' };
  if (value.length > MAX_FILES) {
    return {
      ok: false,
      error: `Too many files: ${value.length}, the limit is 16. Ship only what the body actually points at, or split this into more than one skill.`,
    };
  }
  const files: SkillFile[] = [];
  const seen = new Set<string>();
  let total = 0;
  for (const item of value) {
    if (!item || typeof item !== 'object' || Array.isArray(item)) {
      return { ok: false, error: 'Each item of files must be an object with a `path` and a `content` string.' };
    }
    const raw = (item as { path?: unknown }).path;
    const path = normalizeSkillFilePath(raw);
    if (!path) {
      return {
        ok: false,
        error: `Invalid file path: ${JSON.stringify(raw ?? null)}. Use a path inside the skill directory — relative, "/" separated, at most 4 segments, no "." or ".." segments. Example: references/api.md`,
      };
    }
    if (path.toLowerCase() === 'skill.md') {
      return { ok: false, error: 'SKILL.md cannot go in files — its text is the `body` parameter.' };
    }
    if (seen.has(path)) return { ok: false, error: `Duplicate file path: ${path}.` };
    seen.add(path);
    const content = (item as { content?: unknown }).content;
    const text = typeof content === 'string' ? content : '';
    if (!text.trim()) return { ok: false, error: `File ${path} has no content. Fill it in, or drop it from the list.` };
    if (text.length > MAX_FILE_CHARS) {
      return {
        ok: false,
        error: `File ${path} is ${text.length} characters, over the 32000 limit. Keep only what a reader who already knows the basics needs.`,
      };
    }
    total += text.length;
    files.push({ path, content: text });
  }
  if (total > MAX_TOTAL_CHARS) {
    return { ok: false, error: `The bundled files add up to ${total} characters, over the 160000 limit for one call.` };
  }
  return { ok: true, files };
}

/** The files already in a skill's folder that a save does not rewrite. */
export function retainedSkillFiles(existing: string[], written: string[]): { written: string[]; retained: string[] } {
  const writtenSet = new Set(written);
  const retained = existing
    .map((path) => path.replace(/\\/g, '/'))
    .filter((path) => path && !writtenSet.has(path))
    .sort();
  return { written, retained };
}

export function skillReviewText(body: string, files: SkillFile[], retained: string[]): string {
  const blocks = [body.trim()];
  if (files.length) {
    blocks.push(
      [
        t('skills:review.bundledFiles', { count: files.length }),
        ...files.map((file) => t('skills:review.fileLine', { path: file.path, chars: file.content.length })),
      ].join('\n'),
    );
    for (const file of files) blocks.push(`── ${file.path} ──\n${file.content.trim()}`);
  }
  if (retained.length) {
    blocks.push(
      [
        t('skills:review.retainedFiles', { count: retained.length }),
        t('skills:review.retainedHint'),
        ...retained.map((path) => `- ${path}`),
      ].join('\n'),
    );
  }
  return blocks.join('\n\n');
}

/** A file read of a skill manual or reference, recognised by its path. */
export function classifySkillPath(
  path: string,
): { skillId: string; kind: 'manual' } | { skillId: string; kind: 'reference'; refName: string } | null {
  const text = path.replace(/\\/g, '/');
  const match = /(?:^|\/)\.(?:quorvik|claude|cursor)\/skills\/([^/]+)\/(?:(skill\.md)|references\/([^/]+)\.md)$/i.exec(
    text,
  );
  if (!match) return null;
  const skillId = match[1]!.toLowerCase();
  return match[2] ? { skillId, kind: 'manual' } : { skillId, kind: 'reference', refName: match[3]! };
}
