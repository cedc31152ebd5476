/** The sign-in page: e-mail and password, browser sign-in progress and, where built, QR sign-in. */
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type FormEvent } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { useStore } from 'zustand';
import { setSystemBarsOverride } from '../../core/settings/systemBars';
import { TitleBar } from '../layout/TitleBar';
import { useShellServices } from '../useShellServices';
import { authErrorMessage, browserLoginStore } from '../../model/service';
import { useT } from '../ui/useT';
import { takePendingQrCode } from '../account/QrApprovePage';

const SYSTEM_BARS = { color: '#030304', dark: true };

export function LoginPage() {
  const { t } = useT();
  const navigate = useNavigate();
  const { account, components } = useShellServices();
  const status = useSyncExternalStore(account.subscribe, account.status, account.status);
  const browser = useStore(browserLoginStore, (s) => s.state);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const QrLogin = components.QrLogin;

  // The page paints its own dark background; the system bars follow it while it shows.
  useEffect(() => {
    setSystemBarsOverride(SYSTEM_BARS);
    return () => setSystemBarsOverride(null);
  }, []);

  // Once signed in, a sign-in code kept from the QR approval page is taken up there; else home.
  const left = useRef(false);
  const leave = useCallback(() => {
    if (left.current) return;
    left.current = true;
    const code = takePendingQrCode();
    void navigate(code ? { to: '/qr-auth', search: { c: code }, replace: true } : { to: '/', replace: true });
  }, [navigate]);

  useEffect(() => {
    if (status === 'authenticated') leave();
  }, [status, leave]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    if (!email.trim() || !password) {
      setError(t('shell:login.error.missing'));
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await account.login(email.trim(), password, remember);
      leave();
    } catch (failure) {
      setError(authErrorMessage(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div
      className="qv-login dark flex h-full min-h-screen flex-col bg-[#030304] text-neutral-100"
      data-testid="login-page"
    >
      <TitleBar />
      <main className="flex flex-1 items-center justify-center p-6">
        <div className="flex w-full max-w-[380px] flex-col gap-6">
          <div className="flex flex-col items-center gap-2">
            <span aria-hidden className="qv-mark size-11 rounded-xl" />
            <h1 className="text-xl font-semibold">{t('shell:login.title')}</h1>
            <p className="text-sm text-neutral-400">{t('shell:login.subtitle')}</p>
          </div>
          <form
            className="flex flex-col gap-3"
            onSubmit={(event) => void submit(event)}
            data-testid="login-form"
            noValidate
          >
            <label className="flex flex-col gap-1 text-sm">
              {t('shell:login.email')}
              <input
                type="email"
                autoComplete="username"
                data-testid="login-email"
                className="rounded-lg border border-neutral-700 bg-neutral-900 px-3 py-2 outline-none focus:border-neutral-400"
                value={email}
                onChange={(event) => setEmail(event.target.value)}
              />
            </label>
            <label className="flex flex-col gap-1 text-sm">
              {t('shell:login.password')}
              <input
                type="password"
                autoComplete="current-password"
                data-testid="login-password"
                className="rounded-lg border border-neutral-700 bg-neutral-900 px-3 py-2 outline-none focus:border-neutral-400"
                value={password}
                onChange={(event) => setPassword(event.target.value)}
              />
            </label>
            <label className="flex items-center gap-2 text-sm text-neutral-300">
              <input
                type="checkbox"
                data-testid="login-remember"
                checked={remember}
                onChange={(event) => setRemember(event.target.checked)}
              />
              {t('shell:login.remember')}
            </label>
            {error && (
              <p role="alert" className="text-sm text-red-400" data-testid="login-error">
                {error}
              </p>
            )}
            <button
              type="submit"
              disabled={busy}
              data-testid="login-submit"
              className="rounded-lg bg-white px-3 py-2 font-medium text-black disabled:opacity-60"
            >
              {busy ? t('shell:login.signingIn') : t('shell:login.submit')}
            </button>
          </form>
          {account.signInWithBrowser && account.browserLoginUrl?.() && (
            <button
              type="button"
              data-testid="login-browser"
              disabled={busy || browser.phase === 'exchanging'}
              className="rounded-lg border border-neutral-700 px-3 py-2 text-sm font-medium disabled:opacity-60"
              onClick={() => void account.signInWithBrowser?.()}
            >
              {t('shell:login.browser.start')}
            </button>
          )}
          {browser.phase !== 'idle' && (
            <div
              role="status"
              className="rounded-lg border border-neutral-800 p-3 text-sm"
              data-testid="login-browser-status"
              data-phase={browser.phase}
            >
              {browser.phase === 'waiting' && (
                <>
                  {t('shell:login.browser.waiting')}{' '}
                  <button
                    type="button"
                    className="underline"
                    data-testid="login-browser-cancel"
                    onClick={() => browserLoginStore.getState().reset()}
                  >
                    {t('shell:login.browser.cancel')}
                  </button>
                </>
              )}
              {browser.phase === 'exchanging' && t('shell:login.browser.exchanging')}
              {browser.phase === 'failed' && (
                <>
                  <span className="text-red-400">{browser.message}</span>{' '}
                  <button type="button" className="underline" onClick={() => browserLoginStore.getState().reset()}>
                    {t('shell:login.browser.dismiss')}
                  </button>
                </>
              )}
            </div>
          )}
          <section
            aria-label={t('shell:login.qr')}
            className="flex flex-col items-center gap-2 border-t border-neutral-800 pt-4"
          >
            <QrLogin onDone={() => void navigate({ to: '/', replace: true })} />
          </section>
        </div>
      </main>
    </div>
  );
}
