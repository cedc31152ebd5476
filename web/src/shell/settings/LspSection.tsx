/** Settings: the language servers of the current workspace, their state, install hints and approvals. */
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { lspCommands, onLspStatus } from '../../core/bridge/bridge';
import { writeClipboardText } from '../../core/shell/plugins/clipboard';
import { dirBaseName } from '../../core/workspace/workspaces';
import { toastError } from '../../core/toast';
import { useServices } from '../../view/services/ServicesProvider';
import { useServiceValue, useShellServices } from '../useShellServices';
import { workspaceDisplayName } from '../sessions/listModel';
import { useT } from '../ui/useT';
import { lspTrust, type LspTrustStore } from './lspTrust';

export interface LspServerRow {
  name: string;
  command: string;
  available: boolean;
  extensions: string[];
  source: string;
  status: string;
  restarts: number;
  lastError: string | null;
  installHint: string | null;
  fingerprint: string | null;
  rootLabel?: string;
}

/** A text whose <code>…</code> marks show as inline code; nothing else in it is markup. */
function WithCode({ text }: { text: string }) {
  const parts = text.split(/<code>(.*?)<\/code>/);
  return <>{parts.map((part, i) => (i % 2 === 1 ? <code key={i}>{part}</code> : part))}</>;
}

function statusText(row: LspServerRow, t: (key: string, options?: Record<string, unknown>) => string): string {
  if (row.status === 'needs_approval') return t('lsp:status.needsApproval');
  if (!row.available) return t('lsp:status.notInstalled');
  if (row.status === 'crashed') return t('lsp:status.crashed');
  if (row.status === 'running') {
    return row.restarts > 0 ? t('lsp:status.runningRestarted', { count: row.restarts }) : t('common:state.running');
  }
  return t('lsp:status.ready');
}

function tone(row: LspServerRow): string {
  if (row.lastError !== null || row.status === 'crashed') return 'bg-red-500';
  if (row.status === 'running') return 'bg-green-500';
  if (row.status === 'needs_approval') return 'bg-amber-500';
  return row.available ? 'bg-[var(--qv-muted)]' : 'bg-[var(--qv-muted)] opacity-40';
}

function Row({ row, trust }: { row: LspServerRow; trust: LspTrustStore }) {
  const { t } = useT();
  const trusted = useSyncExternalStore(trust.subscribe, () => trust.list());
  const approved = row.fingerprint !== null && trusted.includes(row.fingerprint);
  const id = `${row.rootLabel ?? ''}:${row.name}`;
  const act = (work: Promise<void>) => work.catch((error: unknown) => toastError(t('lsp:saveFailed'), error));
  return (
    <li className="border-b border-[var(--qv-border)] py-3 last:border-b-0" data-testid={`lsp-row-${id}`}>
      <div className="flex flex-wrap items-center gap-2">
        <span className={`inline-block h-2 w-2 rounded-full ${tone(row)}`} aria-hidden />
        <span className="text-sm font-medium">{row.name}</span>
        {row.rootLabel && <span className="qv-chip text-xs">{row.rootLabel}</span>}
        {row.source === 'config' && <span className="qv-chip text-xs">{t('lsp:customConfig')}</span>}
        <span className="ml-auto text-xs text-[var(--qv-muted)]" data-testid={`lsp-status-${id}`}>
          {statusText(row, t)}
        </span>
        {row.fingerprint !== null && !approved && (
          <button
            type="button"
            className="qv-btn qv-btn-outline text-xs"
            data-testid={`lsp-approve-${id}`}
            onClick={() => void act(trust.approve(row.fingerprint!))}
          >
            {t('lsp:approve')}
          </button>
        )}
        {row.fingerprint !== null && approved && (
          <button
            type="button"
            className="qv-btn qv-btn-outline text-xs"
            data-testid={`lsp-revoke-${id}`}
            onClick={() => void act(trust.revoke(row.fingerprint!))}
          >
            {t('lsp:revoke')}
          </button>
        )}
      </div>
      <div className="mt-1 text-xs text-[var(--qv-muted)]">
        <code>{row.command}</code>
        {row.extensions.length > 0 && ` · ${row.extensions.join(' ')}`}
      </div>
      {row.status === 'needs_approval' && <p className="mt-1 text-xs">{t('lsp:approvalHint')}</p>}
      {!row.available && row.installHint !== null && (
        <div className="mt-1 flex items-center gap-2 text-xs">
          <span>{t('lsp:installLabel')}</span>
          <code data-testid={`lsp-hint-${id}`}>{row.installHint}</code>
          <button
            type="button"
            className="qv-btn qv-btn-ghost text-xs"
            onClick={() =>
              void writeClipboardText(row.installHint!).catch((error: unknown) => toastError(t('lsp:copy'), error))
            }
          >
            {t('lsp:copy')}
          </button>
        </div>
      )}
      {row.lastError !== null && (
        <pre
          className="mt-1 max-h-32 overflow-auto whitespace-pre-wrap font-mono text-xs text-red-600 dark:text-red-400"
          data-testid={`lsp-error-${id}`}
        >
          {row.lastError}
        </pre>
      )}
    </li>
  );
}

export function LspSection({ trust = lspTrust }: { trust?: LspTrustStore }) {
  const { t } = useT();
  const source = useShellServices().workspaces;
  const doc = useServiceValue(source.subscribe, source.doc);
  const workspace = doc.workspaces.find((w) => w.id === doc.currentId) ?? null;
  const rootsKey = workspace ? workspace.roots.map((r) => r.path).join('\n') : '';
  const roots = useMemo(() => (rootsKey ? rootsKey.split('\n') : []), [rootsKey]);
  const trusted = useSyncExternalStore(trust.subscribe, () => trust.list());
  // The listing carries the approvals this section shows, as every language-server command does.
  // The servers are those of the active computer, whose workspace this section shows.
  const { computer } = useServices();
  const lsp = useMemo(
    () =>
      lspCommands(
        () => trust.list(),
        () => computer.current().native,
      ),
    [trust, computer],
  );
  const [rows, setRows] = useState<LspServerRow[]>([]);
  const [loading, setLoading] = useState(false);

  const reload = useCallback(async () => {
    if (roots.length === 0) {
      setRows([]);
      return;
    }
    setLoading(true);
    try {
      const lists = await Promise.all(
        roots.map((root) =>
          lsp.servers(root).then(
            (list) => list as LspServerRow[],
            () => [] as LspServerRow[],
          ),
        ),
      );
      setRows(
        roots.length === 1
          ? lists[0]!
          : lists.flatMap((list, i) => list.map((row) => ({ ...row, rootLabel: dirBaseName(roots[i]!) }))),
      );
    } finally {
      setLoading(false);
    }
  }, [roots, lsp]);

  // Loads when shown, when the roots or the approvals change, and on every server status event.
  useEffect(() => {
    void reload();
  }, [reload, trusted]);
  useEffect(() => onLspStatus(() => void reload()), [reload]);

  return (
    <section className="py-3" data-testid="lsp-section">
      <div className="flex items-center gap-2">
        <h3 className="text-sm font-medium">{t('lsp:label')}</h3>
        <button
          type="button"
          className="qv-btn qv-btn-ghost text-xs"
          data-testid="lsp-refresh"
          aria-busy={loading}
          disabled={loading}
          onClick={() => void reload()}
        >
          {t('common:action.refresh')}
        </button>
      </div>
      <p className="mb-2 text-xs text-[var(--qv-muted)]">
        <WithCode text={t('lsp:description')} />
      </p>
      {!workspace ? (
        <p className="text-sm" data-testid="lsp-no-workspace">
          {t('lsp:noWorkspace')}
        </p>
      ) : (
        <>
          <div className="mb-2 rounded-md border border-[var(--qv-border)] p-2 text-xs">
            <div className="text-[var(--qv-muted)]">{t('lsp:scopeLabel')}</div>
            <div className="font-medium">{workspaceDisplayName(workspace)}</div>
            {workspace.roots.map((r) => (
              <div key={r.path} className="font-mono">
                {r.path}
              </div>
            ))}
          </div>
          {rows.length === 0 && !loading ? (
            <p className="text-sm" data-testid="lsp-no-servers">
              {t('lsp:noServers')}
            </p>
          ) : (
            <ul>
              {rows.map((row) => (
                <Row key={`${row.rootLabel ?? ''}:${row.name}`} row={row} trust={trust} />
              ))}
            </ul>
          )}
        </>
      )}
    </section>
  );
}
