import type { FetchLike } from '../../../core/host/nativeHost';

/**
 * Node's fetch keeps no cookies; the desktop shell's HTTP facility does. This wrapper plays that
 * part in unit tests: one jar per "machine", shared by every client instance built over it.
 */
export interface CookieJar {
  cookies: Map<string, string>;
  fetch: FetchLike;
}

export function cookieJarFetch(cookies = new Map<string, string>()): CookieJar {
  return {
    cookies,
    async fetch(input, init = {}) {
      const headers = new Headers(init.headers);
      if (cookies.size) headers.set('cookie', [...cookies].map(([k, v]) => `${k}=${v}`).join('; '));
      const response = await fetch(input, { ...init, headers });
      for (const line of response.headers.getSetCookie()) {
        const [pair, ...attributes] = line.split(';');
        const eq = pair!.indexOf('=');
        const name = pair!.slice(0, eq).trim();
        const value = pair!.slice(eq + 1).trim();
        const expired = attributes.some((a) => /^\s*max-age=0\s*$/i.test(a));
        if (expired || !value) cookies.delete(name);
        else cookies.set(name, value);
      }
      return response;
    },
  };
}
