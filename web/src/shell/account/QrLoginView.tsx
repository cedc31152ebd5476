/** QR sign-in on the requesting side: shows the request as a QR code and its code until decided. */
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getCapabilities } from '../../core/host/nativeHost';
import { getAppVersion } from '../../core/device/appVersion';
import { i18n } from '../../core/i18n/i18n';
import {
  authErrorMessage,
  currentEnvironment,
  runQrLogin,
  type ApiClient,
  type QrLoginEvent,
  type QrRequester,
  type QrSession,
} from '../../model/service';
import { qrImageDataUrl } from './qrImage';

type Phase =
  | { kind: 'creating' }
  | { kind: 'showing'; session: QrSession; image: string | null; status: string; pollErrors: number }
  | { kind: 'approved' }
  | { kind: 'done' }
  | { kind: 'expired' }
  | { kind: 'rejected' }
  | { kind: 'fatal'; message: string };

export interface QrLoginViewProps {
  /** The service client the sign-in request is made and polled through. */
  api: ApiClient;
  /** Signs in with the token the approving device granted (the account store's). */
  loginWithToken: (token: string) => Promise<unknown>;
  site?: string;
  requester?: () => Promise<QrRequester>;
  onDone?: () => void;
  pollIntervalMs?: number;
}

/** The requesting device as the approving one will see it. */
export async function defaultRequester(): Promise<QrRequester> {
  const caps = getCapabilities();
  const version = await getAppVersion().catch(() => '');
  const family = ['desktop', 'mobile', 'web'].includes(caps.family) ? caps.family : 'desktop';
  return {
    platform: caps.os,
    device_name: i18n.t(`account:qr.deviceKind.${family}`),
    app_version: /^\d/.test(version) ? version : '',
  };
}

export function QrLoginView(props: QrLoginViewProps) {
  const { t } = useTranslation('account', { i18n });
  const [phase, setPhase] = useState<Phase>({ kind: 'creating' });
  const [attempt, setAttempt] = useState(0);
  const { api, loginWithToken, site, requester, onDone, pollIntervalMs } = props;
  // The caller's callbacks may be new functions on every render (the sign-in page re-renders on
  // each key typed in its form); they must not restart the sign-in.
  const onDoneRef = useRef(onDone);
  onDoneRef.current = onDone;
  const loginRef = useRef(loginWithToken);
  loginRef.current = loginWithToken;

  useEffect(() => {
    const controller = new AbortController();
    let session: QrSession | null = null;
    const client = api;
    const onEvent = (event: QrLoginEvent) => {
      if (controller.signal.aborted) return;
      switch (event.type) {
        case 'created':
          session = event.session;
          setPhase({ kind: 'showing', session: event.session, image: null, status: 'pending', pollErrors: 0 });
          void qrImageDataUrl(event.session.url).then(
            (image) =>
              !controller.signal.aborted &&
              setPhase((p) => (p.kind === 'showing' && p.session === session ? { ...p, image } : p)),
            () => undefined,
          );
          break;
        case 'status':
          setPhase((p) => (p.kind === 'showing' ? { ...p, status: event.status, pollErrors: 0 } : p));
          break;
        case 'poll-error':
          setPhase((p) => (p.kind === 'showing' ? { ...p, pollErrors: event.consecutive } : p));
          break;
        case 'approved':
          setPhase({ kind: 'approved' });
          break;
        default:
          break;
      }
    };
    setPhase({ kind: 'creating' });
    void (async () => {
      const who = await (requester ?? defaultRequester)();
      const result = await runQrLogin({
        api: client,
        loginWithToken: (token) => loginRef.current(token),
        site: site ?? currentEnvironment().site,
        requester: who,
        onEvent: (event) => {
          onEvent(event);
          if (event.type === 'fatal' && !controller.signal.aborted)
            setPhase({ kind: 'fatal', message: authErrorMessage(event.error) });
        },
        signal: controller.signal,
        pollIntervalMs,
      });
      if (controller.signal.aborted) return;
      if (result === 'done') {
        setPhase({ kind: 'done' });
        onDoneRef.current?.();
      } else if (result === 'expired') setPhase({ kind: 'expired' });
      else if (result === 'rejected') setPhase({ kind: 'rejected' });
    })();
    return () => controller.abort();
  }, [api, site, requester, pollIntervalMs, attempt]);

  const retry = useCallback(() => setAttempt((n) => n + 1), []);

  return (
    <section
      className="flex flex-col items-center gap-3 p-4 text-center"
      data-testid="qr-login"
      data-phase={phase.kind}
    >
      <h2 className="text-base font-semibold">{t('qr.login.title')}</h2>
      {phase.kind === 'creating' && <p className="text-sm opacity-70">{t('qr.login.creating')}</p>}
      {phase.kind === 'showing' && (
        <>
          {phase.image ? (
            <img
              src={phase.image}
              alt={t('qr.login.imageAlt')}
              width={216}
              height={216}
              className="rounded bg-white"
              data-testid="qr-image"
            />
          ) : (
            <div className="h-[216px] w-[216px] animate-pulse rounded bg-black/5" />
          )}
          <p className="font-mono text-lg tracking-widest" data-testid="qr-display-code">
            {phase.session.displayCode}
          </p>
          <p className="text-sm opacity-70" data-testid="qr-status">
            {phase.status === 'scanned' ? t('qr.login.scanned') : t('qr.login.pending')}
          </p>
          {phase.pollErrors > 0 && <p className="text-xs text-amber-600">{t('qr.login.pollTrouble')}</p>}
        </>
      )}
      {phase.kind === 'approved' && <p className="text-sm">{t('qr.login.approved')}</p>}
      {phase.kind === 'done' && <p className="text-sm">{t('qr.login.done')}</p>}
      {(phase.kind === 'expired' || phase.kind === 'rejected' || phase.kind === 'fatal') && (
        <>
          <p className="text-sm" role="alert" data-testid="qr-outcome">
            {phase.kind === 'expired'
              ? t('qr.login.expired')
              : phase.kind === 'rejected'
                ? t('qr.login.rejected')
                : phase.message}
          </p>
          <button type="button" className="rounded border px-3 py-1 text-sm" onClick={retry}>
            {t('qr.login.retry')}
          </button>
        </>
      )}
    </section>
  );
}
