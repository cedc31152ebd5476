/** Notes handed to the running turn and messages queued for the next one, above the composer. */
import { useSyncExternalStore } from 'react';
import type { PendingSnapshot } from '../../agent/loop/interjections';
import { useUiStore } from '../../view/hooks/useUiStore';
import { useShellServices } from '../services';
import { useT } from '../ui/useT';

const EMPTY: PendingSnapshot = { notes: [], queued: [], paused: false, editing: [] };
const NO_SUBSCRIBE = () => () => undefined;

export function PendingTray({ sessionId }: { sessionId: string | undefined }) {
  const { t } = useT();
  const { chat } = useShellServices();
  const source = chat.pending;
  const snapshot = useSyncExternalStore(source?.subscribePending.bind(source) ?? NO_SUBSCRIBE, () =>
    source && sessionId ? source.snapshotPending(sessionId) : EMPTY,
  );
  const collapsed = useUiStore((s) => s.pendingTrayCollapsed);
  const count = snapshot.notes.length + snapshot.queued.length;
  if (!sessionId || count === 0) return null;
  const store = chat.store.getState();
  const item = (kind: 'note' | 'queue', entry: { id: string; text: string }) => (
    <li key={entry.id} className="flex items-center gap-2 py-0.5" data-testid={`pending-${kind}-${entry.id}`}>
      <span className="text-xs text-[var(--qv-muted)]">
        {t(kind === 'note' ? 'shell:pending.note' : 'shell:pending.queued')}
      </span>
      <span className="min-w-0 flex-1 truncate">{entry.text}</span>
      {store.removePending && (
        <button
          type="button"
          className="qv-icon-btn"
          aria-label={t('shell:pending.remove')}
          onClick={() => store.removePending?.(sessionId, entry.id)}
        >
          ×
        </button>
      )}
    </li>
  );
  return (
    <section
      className="mb-2 rounded-xl border border-[var(--qv-border)] bg-[var(--qv-surface)] px-3 py-1.5 text-sm"
      data-testid="pending-tray"
    >
      <div className="flex items-center gap-2">
        <button
          type="button"
          className="flex-1 text-left text-xs text-[var(--qv-muted)]"
          aria-expanded={!collapsed}
          onClick={() => useUiStore.getState().setPendingTrayCollapsed(!collapsed)}
        >
          {t('shell:pending.title', { count })}
        </button>
        {snapshot.paused && store.resumeQueue && (
          <button type="button" className="qv-btn qv-btn-outline" onClick={() => store.resumeQueue?.(sessionId)}>
            {t('shell:pending.resume')}
          </button>
        )}
      </div>
      {!collapsed && (
        <ul>
          {snapshot.notes.map((n) => item('note', n))}
          {snapshot.queued.map((q) => item('queue', q))}
        </ul>
      )}
    </section>
  );
}
