/** Addresses the model types, made into ones the browser opens. */

const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
const HOST_WITH_PORT = /^[a-z0-9][a-z0-9.-]*:\d+/i;
const LOOPBACK = /^(localhost|127\.0\.0\.1|0\.0\.0\.0|\[::1\])(:\d+)?(\/|$)/i;

/**
 * Puts a scheme in front of a typed address: loopback names get http, everything else https; a
 * text that already has a scheme (and is not a bare host with a port) stays as it is. file: and
 * loopback addresses stay reachable on purpose: the browser is the user's, not confined to a folder.
 */
export function normalizeBrowserUrl(input: string): string {
  const text = input.trim();
  if (!text) return text;
  if (SCHEME.test(text) && !HOST_WITH_PORT.test(text)) return text;
  if (text.startsWith('//')) return `https:${text}`;
  if (LOOPBACK.test(text)) return `http://${text}`;
  return `https://${text}`;
}

/** The host (with port) of an address, or "" when it has none. */
export function hostOfUrl(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return '';
  }
}
