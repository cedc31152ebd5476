import type { Plugin } from 'vite';

/**
 * Escapes every character beyond ASCII that esbuild's ASCII output leaves, which are those in
 * regular-expression literals: in a pattern `\uXXXX` means the same code unit, with or without
 * the u flag (a surrogate pair written as two escapes is still one code point under u); an
 * identity escape such as `\，` drops its backslash, an escaped backslash before one stays.
 */
export function asciiOnly(code: string): string {
  return code.replace(/(\\*)([^\x00-\x7f])/g, (_match, slashes: string, unit: string) => {
    const kept = slashes.length % 2 === 1 ? slashes.slice(1) : slashes;
    return `${kept}\\u${unit.charCodeAt(0).toString(16).padStart(4, '0')}`;
  });
}

/**
 * The engine holds a script's source at two bytes a character as soon as one character lies
 * beyond Latin-1, so the built chunks are written in ASCII only (with esbuild's `charset`).
 */
export function asciiChunks(): Plugin {
  return {
    name: 'qv-ascii-chunks',
    apply: 'build',
    enforce: 'post',
    renderChunk: (code) => (/[^\x00-\x7f]/.test(code) ? { code: asciiOnly(code), map: null } : null),
  };
}
