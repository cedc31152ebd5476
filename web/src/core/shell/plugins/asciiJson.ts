/**
 * JSON text safe for a request header: every code unit from U+007F up becomes a \uXXXX
 * escape, so characters outside the basic plane come out as two escapes.
 */
export function asciiJson(value: unknown): string {
  return JSON.stringify(value).replace(
    /[\u007f-\uffff]/g,
    (ch) => `\\u${ch.charCodeAt(0).toString(16).padStart(4, '0')}`,
  );
}
