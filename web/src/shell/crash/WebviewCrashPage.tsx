/** The full page shown after a crash of the interface, and the toast after a quiet recovery. */
import { useNavigate } from '@tanstack/react-router';
import { useEffect, useId, useSyncExternalStore } from 'react';
import type { CrashScene } from '../../core/crash';
import { t as translate } from '../../core/i18n/i18n';
import { crashSceneFacts, crashSceneText } from '../feedback/crashScene';
import { openFeedback } from '../feedback/opener';
import { copyText } from '../ui/copyText';
import { showToast } from '../ui/toast';
import { useT } from '../ui/useT';
import { useServices } from '../../view/services/ServicesProvider';

export function useCrashScene(): CrashScene | null {
  const { crashRecovery } = useServices();
  return useSyncExternalStore(crashRecovery.subscribe, crashRecovery.currentScene, crashRecovery.currentScene);
}

/** Where "back to the conversation" goes: the route the crashed page showed, when it was a chat. */
function conversationRoute(scene: CrashScene): string {
  const route = scene.previous?.route ?? '';
  return route.startsWith('/chat') ? route : '/chat/new';
}

export function WebviewCrashPage({ scene }: { scene: CrashScene }) {
  const { t } = useT();
  const navigate = useNavigate();
  const { crashRecovery } = useServices();
  const titleId = useId();
  const kindId = useId();
  const leave = (to: string) => {
    crashRecovery.dismissScene();
    void navigate({ to } as never);
  };
  return (
    <div
      role="alert"
      aria-labelledby={titleId}
      aria-describedby={kindId}
      data-testid="webview-crash"
      data-kind={scene.kind}
      className="qv-crash flex flex-col items-start gap-3 p-10"
    >
      <span aria-hidden className="text-amber-500">
        ⚠
      </span>
      <h1 id={titleId} className="text-xl font-semibold">
        {t('shell:crash.webview.title')}
      </h1>
      <p className="text-sm text-[var(--qv-muted)]">
        {t(scene.recentCount > 1 ? 'shell:crash.webview.repeated' : 'shell:crash.webview.hint', {
          count: scene.recentCount,
        })}
      </p>
      <p id={kindId} className="font-mono text-xs" data-testid="webview-crash-kind">
        {scene.kind}
        {scene.detail ? ` · ${scene.detail}` : ''}
      </p>
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-0.5 text-xs" data-testid="webview-crash-facts">
        {crashSceneFacts(scene).map((fact) => (
          <div key={fact.label} className="contents">
            <dt className="text-[var(--qv-muted)]">{fact.label}</dt>
            <dd className="font-mono break-all">{fact.value}</dd>
          </div>
        ))}
      </dl>
      {scene.bootErrors && scene.bootErrors.length > 0 && (
        <pre className="max-h-40 overflow-auto font-mono text-xs">{scene.bootErrors.join('\n')}</pre>
      )}
      <div className="flex flex-wrap gap-2">
        <button
          type="button"
          className="qv-btn qv-btn-brand"
          data-testid="webview-crash-back"
          onClick={() => leave(conversationRoute(scene))}
        >
          {t('shell:crash.webview.back')}
        </button>
        <button type="button" className="qv-btn qv-btn-outline" onClick={() => leave('/')}>
          {t('shell:crash.webview.home')}
        </button>
        <button
          type="button"
          className="qv-btn qv-btn-outline"
          data-testid="webview-crash-feedback"
          onClick={() => openFeedback({ crash: scene })}
        >
          {t('feedback:crashAction')}
        </button>
        <button
          type="button"
          className="qv-btn qv-btn-ghost"
          data-testid="webview-crash-copy"
          onClick={() =>
            void copyText(crashSceneText(scene)).then((ok) =>
              showToast(ok ? 'ok' : 'danger', t(ok ? 'shell:copy.copied' : 'shell:copy.failed'), { key: 'crash-copy' }),
            )
          }
        >
          {t('feedback:copyDiagnostics')}
        </button>
      </div>
    </div>
  );
}

/** Shows the recovery toast once, when the start-up decision left one. */
export function useRecoveryToast(): void {
  const { crashRecovery } = useServices();
  useEffect(() => {
    const toast = crashRecovery.takeToast();
    if (!toast) return;
    showToast('warn', translate(toast === 'killed' ? 'shell:crash.webview.killed' : 'shell:crash.webview.reclaimed'), {
      key: 'webview-crash',
      duration: 15_000,
      description: translate('shell:crash.webview.interrupted'),
    });
  }, [crashRecovery]);
}
