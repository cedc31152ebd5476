/** The settings tab "about": the version, a manual check, the download's progress and the relaunch. */
import { useEffect, useState, useSyncExternalStore } from 'react';
import { appVersion } from '../../core/shell';
import {
  formatUpdateBytes,
  updateChannel,
  updateChannelHint,
  updateStore,
  type UpdateStage,
} from '../../core/update/updateStore';
import { useT } from '../ui/useT';

const stageOf = () => updateStore.getState().stage;

function StageLine({ stage }: { stage: UpdateStage }) {
  const { t } = useT();
  switch (stage.phase) {
    case 'checking':
      return <span>{t('update:about.checking')}</span>;
    case 'available':
      return <span>{t('update:about.available', { version: stage.info.version })}</span>;
    case 'none':
      return <span>{t('update:about.upToDate')}</span>;
    case 'downloading':
      return (
        <span>
          {stage.total > 0
            ? t('update:about.downloading', {
                done: formatUpdateBytes(stage.downloaded),
                total: formatUpdateBytes(stage.total),
              })
            : t('update:about.downloadingIndeterminate', { done: formatUpdateBytes(stage.downloaded) })}
        </span>
      );
    case 'installing':
      return <span>{t('update:about.installing')}</span>;
    case 'ready':
      return <span>{t('update:about.ready')}</span>;
    case 'error':
      return <span className="text-red-500">{stage.message}</span>;
    default:
      return null;
  }
}

export function AboutSection() {
  const { t } = useT();
  const stage = useSyncExternalStore(updateStore.subscribe, stageOf, stageOf);
  const [version, setVersion] = useState('');
  useEffect(() => {
    let live = true;
    appVersion()
      .then((v) => live && setVersion(v))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  const hint = updateChannelHint();
  const busy = stage.phase === 'checking' || stage.phase === 'downloading' || stage.phase === 'installing';
  return (
    <div className="flex flex-col gap-3 py-3 text-sm" data-testid="settings-about">
      <div>
        Quorvik <span data-testid="about-version">{version}</span>
      </div>
      {hint ? (
        <div className="text-[var(--qv-muted)]">{hint}</div>
      ) : (
        <div className="flex flex-wrap items-center gap-3">
          <div data-testid="update-stage" data-phase={stage.phase}>
            <StageLine stage={stage} />
          </div>
          {stage.phase === 'available' && (
            <button type="button" data-testid="update-install" onClick={() => void updateStore.getState().install()}>
              {t('update:about.install')}
            </button>
          )}
          {stage.phase === 'ready' && (
            <button
              type="button"
              data-testid="update-relaunch"
              onClick={() => void updateStore.getState().relaunchApp()}
            >
              {t('update:about.relaunch')}
            </button>
          )}
          {updateChannel() !== 'none' && stage.phase !== 'available' && stage.phase !== 'ready' && (
            <button
              type="button"
              data-testid="update-check"
              disabled={busy}
              onClick={() => void updateStore.getState().check({ manual: true })}
            >
              {t('update:about.check')}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
