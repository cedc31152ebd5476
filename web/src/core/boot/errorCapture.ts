import { t } from '../i18n/i18n';
import { pushError } from './errorRing';

export const FETCH_URL_TAG = Symbol.for('quorvik.fetchUrl');

let installed = false;

function lastSegment(file: string): string {
  const parts = file.split(/[\\/]/);
  return parts[parts.length - 1] ?? file;
}

/** Address of a failed request as kept on its error: host and path only. */
export function fetchTag(input: RequestInfo | URL): string {
  const raw = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
  try {
    const url = new URL(raw, typeof location === 'undefined' ? undefined : location.href);
    const scheme = url.protocol === 'http:' || url.protocol === 'https:' ? '' : `${url.protocol}//`;
    return `${scheme}${url.host}${url.pathname}`.slice(0, 120);
  } catch {
    return raw.split(/[?#]/)[0]!.slice(0, 120);
  }
}

function originSuffix(error: Error): string {
  const tag = (error as unknown as Record<symbol, unknown>)[FETCH_URL_TAG];
  if (typeof tag === 'string') return ` (${tag})`;
  const match = /([^/\\\s()]+\.js):(\d+)/.exec(error.stack ?? '');
  return match ? ` (${match[1]}:${match[2]})` : '';
}

function source(key: string, fallback: string): string {
  return t(key) || fallback;
}

/** Feeds window errors and unhandled rejections into the error ring; tags failed fetches. */
export function installErrorCapture(): void {
  if (installed || typeof window === 'undefined') return;
  installed = true;
  window.addEventListener('error', (event: ErrorEvent) => {
    let text = event.message || '';
    if (event.filename) text += ` (${lastSegment(event.filename)}:${event.lineno})`;
    pushError(source('system:feedback.errorSource.ui', 'UI'), text);
  });
  window.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    const reason: unknown = event.reason;
    const text = reason instanceof Error ? `${reason.name}: ${reason.message}${originSuffix(reason)}` : String(reason);
    pushError(source('system:feedback.errorSource.async', 'Async task'), text);
  });
  const original = window.fetch?.bind(window);
  if (original) {
    window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
      try {
        return await original(input, init);
      } catch (error) {
        try {
          if (error && typeof error === 'object') {
            Object.defineProperty(error, FETCH_URL_TAG, { value: fetchTag(input), configurable: true });
          }
        } catch {
          // a frozen error keeps no tag
        }
        throw error;
      }
    };
  }
}
