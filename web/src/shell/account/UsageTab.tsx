/** The settings tab "usage": credits used over a period, per model, and the ledger page by page. */
import { useEffect, useState } from 'react';
import { openShareDialog } from '../../core/share/shareStore';
import type { ApiClient } from '../../model/service/client';
import { achievementSource } from '../../preview/share/shareSources';
import { EmptyState } from '../scaffold/PageScaffold';
import { useT } from '../ui/useT';
import { useShellServices } from '../useShellServices';
import { usageAchievement } from './usageAchievement';

export const USAGE_PERIODS = ['today', 'yesterday', 'week', 'month'] as const;
export type UsagePeriod = (typeof USAGE_PERIODS)[number];
export const USAGE_PAGE_SIZE = 20;

export interface UsageStats {
  count: number;
  credits: number;
  failed: number;
  byModel: { model: string; count: number; credits: number }[];
}

export interface UsageRecord {
  id: string;
  at?: number;
  model: string;
  type: string;
  credits: number;
  error: string;
}

export interface UsageSource {
  stats(period: UsagePeriod): Promise<unknown>;
  /** Zero-based page. */
  list(page: number, pageSize: number): Promise<unknown>;
}

const num = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const str = (value: unknown) => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '');
const rowsOf = (value: unknown): Record<string, unknown>[] =>
  Array.isArray(value) ? value.filter((r): r is Record<string, unknown> => !!r && typeof r === 'object') : [];

export function usageStats(raw: unknown): UsageStats {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  return {
    count: num(r.count),
    credits: num(r.credits),
    failed: num(r.failed),
    byModel: rowsOf(r.by_model ?? r.models).map((m) => ({
      model: str(m.key ?? m.model),
      count: num(m.count),
      credits: num(m.credits),
    })),
  };
}

export function usagePage(raw: unknown): { rows: UsageRecord[]; total: number } {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const rows = rowsOf(r.list).map((row, i): UsageRecord => {
    const at = Date.parse(str(row.created_at ?? row.createdAt));
    return {
      id: str(row.id) || String(i),
      ...(Number.isNaN(at) ? {} : { at }),
      model: str(row.model),
      type: str(row.type),
      credits: num(row.credits),
      error: str(row.error),
    };
  });
  return { rows, total: Math.max(num(r.total), rows.length) };
}

/** The usage of the account as the service client reads it. */
export function serviceUsageSource(api: Pick<ApiClient, 'creditsStats' | 'creditsList'>): UsageSource {
  return {
    stats: (period) => api.creditsStats(period),
    list: (page, pageSize) => api.creditsList({ current: page, pageSize }),
  };
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function UsageTab({ source }: { source: UsageSource }) {
  const { t, i18n } = useT();
  const { shareFeedback } = useShellServices();
  const [period, setPeriod] = useState<UsagePeriod>('week');
  const [stats, setStats] = useState<UsageStats | null>(null);
  const [page, setPage] = useState(0);
  // The page on screen stays while the next one loads.
  const [records, setRecords] = useState<{ rows: UsageRecord[]; total: number; page: number } | null>(null);
  const [error, setError] = useState('');
  const amount = (value: number) => value.toLocaleString(i18n.language);

  useEffect(() => {
    let live = true;
    source.stats(period).then(
      (raw) => live && setStats(usageStats(raw)),
      (e: unknown) => live && setError(message(e)),
    );
    return () => {
      live = false;
    };
  }, [source, period]);

  useEffect(() => {
    let live = true;
    source.list(page, USAGE_PAGE_SIZE).then(
      (raw) => live && setRecords({ ...usagePage(raw), page }),
      (e: unknown) => live && setError(message(e)),
    );
    return () => {
      live = false;
    };
  }, [source, page]);

  const pages = Math.max(1, Math.ceil((records?.total ?? 0) / USAGE_PAGE_SIZE));
  const shareAchievement = () => {
    if (!stats) return;
    const summary = usageAchievement({
      stats,
      rows: records?.rows ?? [],
      totals: shareFeedback.getState().totals,
      periodLabel: t(`shell:usageTab.${period}`),
      levelName: (level) => t('shell:shareTab.level', { level }),
      now: Date.now(),
    });
    openShareDialog(async () => achievementSource(summary, amount));
  };
  return (
    <section className="flex flex-col gap-3" data-testid="usage-tab">
      {error && (
        <p role="alert" className="text-sm text-red-600 dark:text-red-400">
          {t('shell:usageTab.loadFailed', { error })}
        </p>
      )}
      <label className="flex items-center gap-2 text-sm">
        {t('shell:usageTab.period')}
        <select
          className="qv-input"
          data-testid="usage-period"
          value={period}
          onChange={(e) => setPeriod(e.target.value as UsagePeriod)}
        >
          {USAGE_PERIODS.map((p) => (
            <option key={p} value={p}>
              {t(`shell:usageTab.${p}`)}
            </option>
          ))}
        </select>
      </label>
      <div>
        <button
          type="button"
          className="qv-btn qv-btn-outline"
          disabled={!stats}
          onClick={shareAchievement}
          data-testid="usage-share"
        >
          {t('shell:usageTab.shareAchievement')}
        </button>
      </div>
      <dl className="grid grid-cols-3 gap-2 text-sm" data-testid="usage-stats">
        {(
          [
            ['credits', stats?.credits],
            ['requests', stats?.count],
            ['failed', stats?.failed],
          ] as const
        ).map(([key, value]) => (
          <div key={key} className="rounded-lg border border-[var(--qv-border)] px-3 py-2">
            <dt className="text-xs text-[var(--qv-muted)]">{t(`shell:usageTab.${key}`)}</dt>
            <dd className="text-base font-semibold" data-testid={`usage-${key}`}>
              {value === undefined ? '—' : amount(value)}
            </dd>
          </div>
        ))}
      </dl>
      {stats && stats.byModel.length > 0 && (
        <div>
          <h3 className="mb-1 text-sm font-semibold">{t('shell:usageTab.byModel')}</h3>
          <ul className="text-sm" data-testid="usage-by-model">
            {stats.byModel.map((m) => (
              <li key={m.model} className="flex justify-between gap-2">
                <span className="truncate">{m.model || '—'}</span>
                <span className="text-[var(--qv-muted)]">
                  {amount(m.count)} · {t('shell:accountMenu.credits', { amount: amount(m.credits) })}
                </span>
              </li>
            ))}
          </ul>
        </div>
      )}
      <h3 className="text-sm font-semibold">{t('shell:usageTab.records')}</h3>
      {records && records.rows.length === 0 ? (
        !error && <EmptyState compact title={t('shell:usageTab.empty')} />
      ) : (
        <table className="w-full text-left text-xs" data-testid="usage-records" data-page={records?.page ?? ''}>
          <thead className="text-[var(--qv-muted)]">
            <tr>
              <th>{t('shell:usageTab.time')}</th>
              <th>{t('shell:usageTab.model')}</th>
              <th>{t('shell:usageTab.type')}</th>
              <th className="text-right">{t('shell:usageTab.amount')}</th>
            </tr>
          </thead>
          <tbody>
            {records?.rows.map((row) => (
              <tr key={row.id} data-testid={`usage-record-${row.id}`} title={row.error || undefined}>
                <td>{row.at === undefined ? '—' : new Date(row.at).toLocaleString(i18n.language)}</td>
                <td>{row.model || '—'}</td>
                <td>{row.type}</td>
                <td className={`text-right ${row.error ? 'text-red-600 dark:text-red-400' : ''}`}>
                  {amount(row.credits)}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {pages > 1 && (
        <div className="flex items-center gap-2 text-xs">
          <button type="button" className="qv-btn" disabled={page === 0} onClick={() => setPage((p) => p - 1)}>
            {t('shell:usageTab.prev')}
          </button>
          <span>{t('shell:usageTab.page', { page: page + 1, pages })}</span>
          <button type="button" className="qv-btn" disabled={page + 1 >= pages} onClick={() => setPage((p) => p + 1)}>
            {t('shell:usageTab.next')}
          </button>
        </div>
      )}
    </section>
  );
}
