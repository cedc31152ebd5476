/** QR sign-in on the approving side (route "/qr-auth", search parameters c and from). */
import { useCallback, useEffect, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { i18n } from '../../core/i18n/i18n';
import {
  authErrorMessage,
  formatQrCode,
  normalizeQrCode,
  type ApiClient,
  type AuthStore,
  type QrRequestView,
} from '../../model/service';

export const PENDING_QR_CODE_KEY = 'quorvik.pendingQrCode';

function sessionStore(): Storage | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}

/** The code kept while the user signs in first; the next screen takes it once. */
export function takePendingQrCode(): string | undefined {
  const store = sessionStore();
  const code = store?.getItem(PENDING_QR_CODE_KEY) ?? undefined;
  if (code !== undefined) store?.removeItem(PENDING_QR_CODE_KEY);
  return code || undefined;
}

/** Characters a sign-in code may hold, after normalising. */
export function cleanCodeInput(text: string): string {
  return normalizeQrCode(text)
    .replace(/[^2-9A-Z]/g, '')
    .slice(0, 8);
}

const PLATFORM_NAMES: Record<string, string> = {
  windows: 'Windows',
  macos: 'macOS',
  linux: 'Linux',
  android: 'Android',
  ios: 'iOS',
  web: 'Web',
};

export interface QrApprovePageProps {
  search: { c?: string; from?: string };
  navigate: (to: string, search?: Record<string, string>) => void;
  /** The service client the request is read and answered through. */
  api: ApiClient;
  auth: AuthStore;
}

type View =
  | { kind: 'entry' }
  | { kind: 'loading'; code: string }
  | { kind: 'request'; code: string; request: QrRequestView; busy: boolean }
  | { kind: 'handled'; code: string }
  | { kind: 'approved' }
  | { kind: 'rejected' }
  | { kind: 'error'; message: string };

export function QrApprovePage({ search, navigate, api, auth }: QrApprovePageProps) {
  const { t } = useTranslation('account', { i18n });
  const status = auth((s) => s.status);
  const initialCode = search.c ? cleanCodeInput(search.c) : '';
  const [code, setCode] = useState(initialCode.length === 8 ? initialCode : '');
  const [view, setView] = useState<View>({ kind: 'entry' });
  const [typed, setTyped] = useState('');
  const [entryError, setEntryError] = useState('');
  const client = api;

  useEffect(() => {
    if (status === 'anonymous' && code) sessionStore()?.setItem(PENDING_QR_CODE_KEY, code);
  }, [status, code]);

  useEffect(() => {
    if (status !== 'authenticated' || !code) return;
    let live = true;
    setView({ kind: 'loading', code });
    client.qrAuthScan(code).then(
      (request) => {
        if (!live) return;
        if (request?.status === 'approved' || request?.status === 'rejected') setView({ kind: 'handled', code });
        else setView({ kind: 'request', code, request: request ?? { status: 'pending' }, busy: false });
      },
      (error) => live && setView({ kind: 'error', message: authErrorMessage(error) }),
    );
    return () => {
      live = false;
    };
  }, [status, code, client]);

  const rescan = useCallback(() => {
    setCode('');
    setTyped('');
    setEntryError('');
    setView({ kind: 'entry' });
  }, []);

  const decide = useCallback(
    async (approve: boolean) => {
      if (view.kind !== 'request') return;
      setView({ ...view, busy: true });
      try {
        await (approve ? client.qrAuthApprove(view.code) : client.qrAuthReject(view.code));
        setView({ kind: approve ? 'approved' : 'rejected' });
      } catch (error) {
        setView({ kind: 'error', message: authErrorMessage(error) });
      }
    },
    [client, view],
  );

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const cleaned = cleanCodeInput(typed);
    if (cleaned.length !== 8) {
      setEntryError(t('qr.approve.incomplete'));
      return;
    }
    setEntryError('');
    setCode(cleaned);
  };

  const card = 'mx-auto flex max-w-sm flex-col gap-3 rounded-lg border p-4';
  const button = 'rounded border px-3 py-1 text-sm';

  if (status === 'booting') {
    return (
      <section className={card} data-testid="qr-approve" data-view="booting">
        <p className="text-sm opacity-70">{t('qr.approve.waiting')}</p>
      </section>
    );
  }
  if (status === 'anonymous') {
    return (
      <section className={card} data-testid="qr-approve" data-view="sign-in">
        <p className="text-sm">{t('qr.approve.signInFirst')}</p>
        <button type="button" className={button} onClick={() => navigate('/login')}>
          {t('qr.approve.signIn')}
        </button>
      </section>
    );
  }

  if (!code || view.kind === 'entry') {
    const shown = cleanCodeInput(typed);
    return (
      <form className={card} data-testid="qr-approve" data-view="entry" onSubmit={submit}>
        <label className="text-sm" htmlFor="qr-code-input">
          {t('qr.approve.enterCode')}
        </label>
        <input
          id="qr-code-input"
          className="rounded border px-2 py-1 text-center font-mono text-lg tracking-widest uppercase"
          autoComplete="off"
          spellCheck={false}
          placeholder="XXXX-XXXX"
          value={shown.length > 4 ? `${shown.slice(0, 4)}-${shown.slice(4)}` : shown}
          onChange={(event) => setTyped(cleanCodeInput(event.target.value))}
        />
        {entryError && (
          <p className="text-xs text-red-600" role="alert">
            {entryError}
          </p>
        )}
        <button type="submit" className={button}>
          {t('qr.approve.continue')}
        </button>
      </form>
    );
  }

  if (view.kind === 'loading') {
    return (
      <section className={card} data-testid="qr-approve" data-view="loading">
        <p className="text-sm opacity-70">{t('qr.approve.loading')}</p>
      </section>
    );
  }
  if (view.kind === 'handled' || view.kind === 'error') {
    return (
      <section className={card} data-testid="qr-approve" data-view={view.kind}>
        <p className="text-sm" role="alert">
          {view.kind === 'handled' ? t('qr.approve.handled') : view.message}
        </p>
        <button type="button" className={button} onClick={rescan}>
          {t('qr.approve.rescan')}
        </button>
      </section>
    );
  }
  if (view.kind === 'approved' || view.kind === 'rejected') {
    return (
      <section className={card} data-testid="qr-approve" data-view={view.kind}>
        <p className="text-sm">
          {view.kind === 'approved' ? t('qr.approve.approvedDone') : t('qr.approve.rejectedDone')}
        </p>
        {search.from && (
          <button type="button" className={button} onClick={() => navigate(search.from!)}>
            {t('qr.approve.back')}
          </button>
        )}
      </section>
    );
  }

  const request = view.request;
  const requestedAt = request.requested_at ? new Date(request.requested_at) : null;
  const rows: [string, string][] = [
    [t('qr.approve.device'), request.device_name || t('qr.approve.unnamedDevice')],
    [t('qr.approve.platform'), PLATFORM_NAMES[request.platform ?? ''] ?? request.platform ?? ''],
    [t('qr.approve.code'), formatQrCode(view.code)],
    [t('qr.approve.ip'), request.ip ?? ''],
    [t('qr.approve.region'), request.region ?? ''],
    [
      t('qr.approve.time'),
      requestedAt && !Number.isNaN(requestedAt.getTime()) ? requestedAt.toLocaleString(i18n.language) : '',
    ],
    [t('qr.approve.version'), request.app_version ? `v${request.app_version}` : ''],
  ];
  return (
    <section className={card} data-testid="qr-approve" data-view="request">
      <p className="rounded bg-amber-50 p-2 text-sm text-amber-800" role="note">
        {t('qr.approve.warning')}
      </p>
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-sm">
        {rows
          .filter(([, value]) => value)
          .map(([label, value]) => (
            <div key={label} className="contents">
              <dt className="opacity-70">{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
      </dl>
      <div className="flex gap-2">
        <button
          type="button"
          className={`${button} bg-black text-white`}
          disabled={view.busy}
          onClick={() => void decide(true)}
        >
          {t('qr.approve.approve')}
        </button>
        <button type="button" className={button} disabled={view.busy} onClick={() => void decide(false)}>
          {t('qr.approve.reject')}
        </button>
      </div>
    </section>
  );
}
