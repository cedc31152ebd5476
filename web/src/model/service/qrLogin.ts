import { ApiError, type ApiClient, type QrRequester } from './client';

export type QrLoginResult = 'aborted' | 'fatal' | 'expired' | 'done' | 'rejected';

export interface QrSession {
  code: string;
  displayCode: string;
  url: string;
  expiresAt: number;
}

export type QrLoginEvent =
  | { type: 'created'; session: QrSession }
  | { type: 'status'; status: string }
  | { type: 'poll-error'; error: unknown; consecutive: number }
  | { type: 'expired' }
  | { type: 'approved' }
  | { type: 'done' }
  | { type: 'fatal'; error: unknown };

export interface RunQrLoginOptions {
  api: ApiClient;
  loginWithToken: (token: string) => Promise<unknown>;
  site: string;
  requester: QrRequester;
  onEvent?: (event: QrLoginEvent) => void;
  signal?: AbortSignal;
  pollIntervalMs?: number;
  maxConsecutivePollErrors?: number;
}

export const QR_EXPIRY_GRACE_MS = 5000;

/** "XXXX-XXXX" for an 8-character code; other lengths as they are. */
export function formatQrCode(code: string): string {
  return code.length === 8 ? `${code.slice(0, 4)}-${code.slice(4)}` : code;
}

/** Upper case without "-", blanks and "_"; "0" reads as "O" and "1" as "I". */
export function normalizeQrCode(text: string): string {
  return text
    .toUpperCase()
    .replace(/[-\s_]/g, '')
    .replace(/0/g, 'O')
    .replace(/1/g, 'I');
}

const CODE_PATTERN = /^[2-9A-Z]{8}$/;

/** The sign-in code in a scanned text (a "/qr?c=" link or the code itself), else nothing. */
export function parseScannedQrCode(text: string): string | undefined {
  const trimmed = text.trim();
  let url: URL | undefined;
  try {
    url = /^[a-z][a-z0-9+.-]*:/i.test(trimmed) ? new URL(trimmed) : undefined;
  } catch {
    url = undefined;
  }
  if (url) {
    if (url.pathname.replace(/\/+$/, '') !== '/qr') return undefined;
    const code = normalizeQrCode(url.searchParams.get('c') ?? '');
    return code.length === 8 ? code : undefined;
  }
  const code = normalizeQrCode(trimmed);
  return CODE_PATTERN.test(code) ? code : undefined;
}

export function qrLoginUrl(site: string, code: string): string {
  return `${site.replace(/\/+$/, '')}/qr?c=${encodeURIComponent(code)}`;
}

function abortable(ms: number, signal?: AbortSignal): Promise<boolean> {
  return new Promise((resolve) => {
    if (signal?.aborted) {
      resolve(false);
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      resolve(false);
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve(true);
    }, ms);
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

/** QR sign-in on the requesting side: create a request, show it, poll until it is decided. */
export async function runQrLogin(options: RunQrLoginOptions): Promise<QrLoginResult> {
  const { api, signal } = options;
  const emit = (event: QrLoginEvent) => options.onEvent?.(event);
  const interval = options.pollIntervalMs ?? 2000;
  const maxErrors = options.maxConsecutivePollErrors ?? 8;
  const fatal = (error: unknown): QrLoginResult => {
    emit({ type: 'fatal', error });
    return 'fatal';
  };

  let created: { code: string; secret: string; expires_in: number };
  try {
    created = await api.qrAuthCreate(options.requester);
  } catch (error) {
    if (signal?.aborted) return 'aborted';
    return fatal(error);
  }
  if (signal?.aborted) return 'aborted';
  const session: QrSession = {
    code: created.code,
    displayCode: formatQrCode(created.code),
    url: qrLoginUrl(options.site, created.code),
    expiresAt: Date.now() + (Number(created.expires_in) || 0) * 1000,
  };
  emit({ type: 'created', session });

  let lastStatus = '';
  let consecutive = 0;
  for (;;) {
    if (!(await abortable(interval, signal))) return 'aborted';
    let answer: { status: string; token?: string };
    try {
      answer = await api.qrAuthPoll(created.code, created.secret, signal);
      consecutive = 0;
    } catch (error) {
      if (signal?.aborted) return 'aborted';
      if (error instanceof ApiError && error.code === -5) return fatal(error);
      consecutive += 1;
      emit({ type: 'poll-error', error, consecutive });
      if (consecutive >= maxErrors) return fatal(error);
      continue;
    }
    const status = answer?.status;
    if (status === 'pending' || status === 'scanned') {
      if (status !== lastStatus) {
        lastStatus = status;
        emit({ type: 'status', status });
      }
      if (Date.now() > session.expiresAt + QR_EXPIRY_GRACE_MS) {
        emit({ type: 'expired' });
        return 'expired';
      }
      continue;
    }
    if (status === 'approved') {
      if (!answer.token) return fatal(new Error('approved without token'));
      emit({ type: 'approved' });
      try {
        await options.loginWithToken(answer.token);
      } catch (error) {
        return fatal(error);
      }
      emit({ type: 'done' });
      return 'done';
    }
    if (status === 'rejected') return 'rejected';
    if (status === 'expired') {
      emit({ type: 'expired' });
      return 'expired';
    }
    return fatal(new Error(`unknown qr auth status: ${String(status)}`));
  }
}
