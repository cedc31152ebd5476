// The name rules of skills on the page side. The native folder commands check
// ids and file names on their own; both sides run one case table
// (tests/corpus/skills/names.json), so what these functions produce is always
// a name the native half accepts unchanged.

const MAX_ID_LENGTH = 64;
const MAX_FILE_SEGMENTS = 4;

function trimDashes(text: string): string {
  return text.replace(/^-+/, '').replace(/-+$/, '');
}

/**
 * A skill id from a display name: lower case, blanks and "_" as "-", nothing
 * but a-z, 0-9 and "-", single dashes, none at either end, at most 64
 * characters. The empty text when nothing is left.
 */
export function skillIdFromName(name: string): string {
  const id = trimDashes(
    name
      .trim()
      .toLowerCase()
      .replace(/[\s_]+/gu, '-')
      .replace(/[^a-z0-9-]/gu, '')
      .replace(/-{2,}/g, '-'),
  );
  // Cutting can leave a dash at the end, which the folder name would drop.
  return trimDashes(id.slice(0, MAX_ID_LENGTH));
}

/**
 * The folder name of a skill id: lower case, every character other than
 * a-z, 0-9, "_" and "-" as "-" (runs kept), no dash at either end, at most
 * 64 characters. Ids made by `skillIdFromName` come back unchanged.
 */
export function skillFolderName(id: string): string {
  const folder = trimDashes(id.toLowerCase().replace(/[^a-z0-9_-]/gu, '-'));
  return trimDashes(folder.slice(0, MAX_ID_LENGTH));
}

/**
 * A file path inside a skill folder, written by a model or a shared package:
 * "\" read as "/", trimmed, one leading "./" dropped; then 1 to 4 segments,
 * none empty, "." or "..", none with ":", and no absolute or drive path.
 * The "/"-joined path, or null when refused.
 */
export function normalizeSkillFilePath(value: unknown): string | null {
  const text = value == null ? '' : String(value);
  let path = text.replace(/\\/g, '/').trim();
  if (path.startsWith('./')) path = path.slice(2);
  if (path === '' || path.startsWith('/') || /^[A-Za-z]:/.test(path)) return null;
  const segments = path.split('/');
  if (segments.length > MAX_FILE_SEGMENTS) return null;
  const bad = (s: string) => s === '' || s === '.' || s === '..' || s.includes(':');
  if (segments.some(bad)) return null;
  return segments.join('/');
}
