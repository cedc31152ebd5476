/**
 * Two path families. A drive-letter or UNC path follows the Windows rules: either slash
 * separates, letter case does not matter. Every other path is POSIX: "/" is the only
 * separator, a backslash is part of a name, and letter case matters.
 */
export function isWindowsStylePath(path: string): boolean {
  return /^[A-Za-z]:/.test(path) || path.startsWith('\\\\');
}

/** Separators turned into "/" where backslash is one (Windows-style paths only). */
export function toSlashes(path: string, windows = isWindowsStylePath(path)): string {
  return windows ? path.replace(/\\/g, '/') : path;
}
