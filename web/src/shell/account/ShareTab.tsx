/** The settings tab "share": the share level, the totals and the milestone tiers; opening it marks the activity seen. */
import { useEffect, useState, useSyncExternalStore } from 'react';
import { openShareDialog } from '../../core/share/shareStore';
import { inviteSource } from '../../preview/share/shareSources';
import { useServiceValue, useShellServices } from '../useShellServices';
import { useT } from '../ui/useT';
import { LEVEL_THRESHOLDS, METRIC_NAME, shareLevel, shareMilestones } from './shareFeedback';

export function ShareTab() {
  const { t, i18n } = useT();
  const { account, shareFeedback: feedback } = useShellServices();
  const user = useServiceValue(account.subscribe, account.user);
  const uid = user?.uid === undefined ? '' : String(user.uid);
  const state = useSyncExternalStore(feedback.subscribe, feedback.getState);
  const [error, setError] = useState('');
  const amount = (value: number) => value.toLocaleString(i18n.language);

  useEffect(() => {
    if (!uid) return;
    let live = true;
    // The user is looking at the news now: read it and count it as seen rather than toasting it.
    feedback.sync(uid).then(
      () => {
        if (!live) return;
        setError('');
        feedback.markSeen(uid, feedback.getState().latestId);
      },
      (e: unknown) => live && setError(e instanceof Error ? e.message : String(e)),
    );
    return () => {
      live = false;
    };
  }, [uid, feedback]);

  if (!uid)
    return (
      <section data-testid="share-tab">
        <p className="text-sm text-[var(--qv-muted)]">{t('shell:shareTab.signedOut')}</p>
      </section>
    );
  const totals = state.totals;
  const level = totals ? shareLevel(totals) : null;
  const top = level !== null && level.level === LEVEL_THRESHOLDS.length;
  return (
    <section className="flex flex-col gap-3" data-testid="share-tab">
      {error && (
        <p role="alert" className="text-sm text-red-600 dark:text-red-400">
          {t('shell:shareTab.failed', { error })}
        </p>
      )}
      <div>
        <button
          type="button"
          className="qv-btn qv-btn-brand"
          onClick={() => openShareDialog(async () => inviteSource())}
          data-testid="share-invite"
        >
          {t('shell:shareTab.invite')}
        </button>
      </div>
      {!totals ? (
        !error && <p className="text-sm text-[var(--qv-muted)]">{t('shell:shareTab.loading')}</p>
      ) : (
        <>
          <div data-testid="share-level" data-level={level!.level}>
            <div className="text-base font-semibold">{t('shell:shareTab.level', { level: level!.level })}</div>
            <div className="text-xs text-[var(--qv-muted)]">
              {top
                ? t('shell:shareTab.topLevel', { score: amount(level!.score) })
                : t('shell:shareTab.score', { score: amount(level!.score), next: amount(level!.next) })}
            </div>
          </div>
          <dl className="grid grid-cols-4 gap-2 text-sm" aria-label={t('shell:shareTab.totals')}>
            {(['shares', 'views', 'visitors', 'registers'] as const).map((metric) => (
              <div key={metric} className="rounded-lg border border-[var(--qv-border)] px-3 py-2">
                <dt className="text-xs text-[var(--qv-muted)]">{t(`shell:shareTab.${metric}`)}</dt>
                <dd className="font-semibold" data-testid={`share-total-${metric}`}>
                  {amount(totals[metric])}
                </dd>
              </div>
            ))}
          </dl>
          <h3 className="text-sm font-semibold">{t('shell:shareTab.milestones')}</h3>
          <ul className="flex flex-col gap-2 text-sm">
            {shareMilestones(totals).map((m) => (
              <li key={m.id} data-testid={`share-milestone-${m.id}`} data-unlocked={m.unlocked}>
                <div className="flex justify-between gap-2">
                  <span className="font-medium">{t(`shell:shareFeedback.metric.${METRIC_NAME[m.id]}`)}</span>
                  <span className="text-xs text-[var(--qv-muted)]">
                    {m.next === null ? t('shell:shareTab.allDone') : t('shell:shareTab.next', { next: amount(m.next) })}
                  </span>
                </div>
                <div
                  role="progressbar"
                  aria-valuemin={0}
                  aria-valuemax={100}
                  aria-valuenow={Math.round(m.progress * 100)}
                  className="mt-1 h-1.5 overflow-hidden rounded-full bg-[var(--qv-hover)]"
                >
                  <div className="h-full bg-[var(--qv-brand)]" style={{ width: `${m.progress * 100}%` }} />
                </div>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
