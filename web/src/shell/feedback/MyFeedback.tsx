/** "My feedback": the reports this account sent, newest first, with the service's replies when there are any. */
import { useEffect, useState } from 'react';
import { EmptyState } from '../scaffold/PageScaffold';
import { useT } from '../ui/useT';

export interface FeedbackRow {
  id: string;
  kind: string;
  content: string;
  createdAt?: number;
  status?: string;
  reply?: string;
}

const text = (value: unknown) => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '');

/** Epoch seconds or milliseconds, or a date text, as milliseconds; nothing when unreadable. */
function timeOf(value: unknown): number | undefined {
  if (typeof value === 'number' && Number.isFinite(value)) return value < 1e12 ? value * 1000 : value;
  if (typeof value === 'string' && value) {
    const parsed = Date.parse(value);
    return Number.isNaN(parsed) ? undefined : parsed;
  }
  return undefined;
}

/** The rows of a feedback-list page; entries without an id are skipped. */
export function feedbackRows(page: unknown): FeedbackRow[] {
  const list = (page as { list?: unknown } | null)?.list;
  if (!Array.isArray(list)) return [];
  return list.flatMap((raw): FeedbackRow[] => {
    const r = (raw ?? {}) as Record<string, unknown>;
    const id = text(r.id);
    if (!id) return [];
    const row: FeedbackRow = { id, kind: text(r.kind) || 'other', content: text(r.content) };
    const at = timeOf(r.created_at ?? r.createdAt);
    if (at !== undefined) row.createdAt = at;
    const status = text(r.status);
    if (status) row.status = status;
    const reply = text(r.reply ?? r.latest_reply);
    if (reply) row.reply = reply;
    return [row];
  });
}

/** The account's reports, the first page read through `load`. */
export function MyFeedback({ load }: { load: () => Promise<unknown> }) {
  const { t, i18n } = useT();
  const [state, setState] = useState<{ rows: FeedbackRow[] | null; error: string }>({ rows: null, error: '' });
  useEffect(() => {
    let live = true;
    load().then(
      (page) => live && setState({ rows: feedbackRows(page), error: '' }),
      (error: unknown) =>
        live &&
        setState((prev) => ({ rows: prev.rows ?? [], error: error instanceof Error ? error.message : String(error) })),
    );
    return () => {
      live = false;
    };
  }, [load]);
  const { rows, error } = state;
  return (
    <section className="flex flex-col gap-2" data-testid="my-feedback">
      <h2 className="text-base font-semibold">{t('feedback:mine.title')}</h2>
      {error && (
        <p role="alert" className="text-sm text-red-600 dark:text-red-400">
          {t('feedback:mine.failed', { error })}
        </p>
      )}
      {rows === null ? (
        <p className="text-sm text-[var(--qv-muted)]">{t('feedback:mine.loading')}</p>
      ) : rows.length === 0 ? (
        !error && <EmptyState compact title={t('feedback:mine.empty')} />
      ) : (
        <ul className="flex flex-col divide-y divide-[var(--qv-border)] rounded-lg border border-[var(--qv-border)]">
          {rows.map((row) => (
            <li key={row.id} className="px-3 py-2 text-sm" data-testid={`my-feedback-${row.id}`}>
              <div className="flex gap-2 text-xs text-[var(--qv-muted)]">
                <span>{t(`feedback:kind.${row.kind}.label`, { defaultValue: row.kind })}</span>
                {row.createdAt !== undefined && <span>{new Date(row.createdAt).toLocaleString(i18n.language)}</span>}
                {row.status && <span className="ml-auto">{row.status}</span>}
              </div>
              <p className="line-clamp-3 whitespace-pre-wrap">{row.content || t('feedback:mine.noText')}</p>
              {row.reply && (
                <p className="mt-1 rounded bg-[var(--qv-hover)] px-2 py-1 text-xs" data-testid="my-feedback-reply">
                  {t('feedback:mine.reply', { reply: row.reply })}
                </p>
              )}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
