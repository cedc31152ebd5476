/** The import section of the settings page: which other tools are here and how much came over. */
import { useEffect, useState, useSyncExternalStore } from 'react';
import { localConversations } from '../../core/conversations/localConversations';
import { useActiveComputer } from '../../view/services/ServicesProvider';
import { SOURCE_LABELS, type ProbeRow } from '../../migration/importService';
import { importWizardStore } from '../../migration/importWizardStore';
import type { MigrationSourceKind } from '../../migration/types';
import { useShellServices } from '../useShellServices';
import { useT } from '../ui/useT';
import { OriginBadge } from './OriginBadge';
import { richText } from './richText';

/** How many local conversations came from each source, from the conversation index. */
export function useImportedCounts(): Record<MigrationSourceKind, number> {
  const rows = useSyncExternalStore(
    (listener) => localConversations.subscribe(listener),
    () => localConversations.snapshot(),
  );
  const counts: Record<MigrationSourceKind, number> = { codex: 0, 'claude-code': 0, workbuddy: 0, cursor: 0, zcode: 0 };
  for (const row of rows) {
    if (row.origin && row.origin in counts) counts[row.origin as MigrationSourceKind] += 1;
  }
  return counts;
}

export function ImportSettingsSection() {
  const { t } = useT();
  const service = useShellServices().imports;
  const counts = useImportedCounts();
  const [probe, setProbe] = useState<ProbeRow[] | null>(null);
  // While another computer is controlled, the section says imports run on this one only.
  const remote = useActiveComputer().device !== null;
  useEffect(() => {
    if (remote) return;
    let live = true;
    service.probeSources().then(
      (rows) => live && setProbe(rows),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [service, remote]);

  return (
    <section className="flex flex-col gap-3 text-sm" data-testid="settings-import">
      <h2 className="text-base font-semibold">{t('migration:settings.title')}</h2>
      {remote ? (
        <p className="text-[var(--qv-muted)]">{t('migration:settings.remoteNotice')}</p>
      ) : (
        <>
          <p className="text-[var(--qv-muted)]">{t('migration:settings.description')}</p>
          <p className="rounded bg-[var(--qv-hover)] p-2 text-xs">{t('migration:settings.readOnly')}</p>
          {!probe && <p className="text-[var(--qv-muted)]">{t('migration:settings.probing')}</p>}
          {probe?.map((row) => {
            const imported = counts[row.kind];
            const line = row.installed
              ? t('migration:settings.upTo', { count: row.sessions }) +
                (imported > 0 ? ` · ${t('migration:settings.importedCount', { count: imported })}` : '')
              : t('migration:settings.notFound');
            const usable = row.installed && row.sessions > 0;
            return (
              <div key={row.kind} className="flex items-center gap-3" data-testid={`settings-import-${row.kind}`}>
                <OriginBadge origin={row.kind} size={28} />
                <span className="flex min-w-0 flex-1 flex-col">
                  <span className="font-medium">{SOURCE_LABELS[row.kind]}</span>
                  <span className="truncate text-xs text-[var(--qv-muted)]">{line}</span>
                </span>
                {row.note ? (
                  <span className="text-xs text-amber-600" title={row.note}>
                    {t('migration:settings.readFailed')}
                  </span>
                ) : (
                  <button
                    type="button"
                    className="qv-btn qv-btn-ghost"
                    disabled={!usable}
                    data-testid={`settings-import-open-${row.kind}`}
                    onClick={() => importWizardStore.open(row.kind)}
                  >
                    {usable ? t('migration:settings.import') : t('migration:settings.unavailable')}
                  </button>
                )}
              </div>
            );
          })}
          <p className="text-xs text-[var(--qv-muted)]">{richText(t('migration:wizard.sources.envHint'))}</p>
        </>
      )}
    </section>
  );
}
