/** Notes handed to the running turn and messages queued for the next one, above the composer. */
import { useState, useSyncExternalStore, type ReactNode } from 'react';
import type { PendingSnapshot } from '../../agent/loop/interjections';
import { useUiStore } from '../../view/hooks/useUiStore';
import { type ChatStoreState } from '../services';
import { useShellServices } from '../useShellServices';
import { useT } from '../ui/useT';

const EMPTY: PendingSnapshot = { notes: [], queued: [], paused: false, editing: [] };

type Kind = 'note' | 'queue';

/**
 * One note or queued message. While it is edited it is marked as such in the inbox, so the
 * running turn does not take the note and the queue does not send it half-changed.
 */
/** One of an item's small buttons, named by its label for screen readers and on hover. */
function ItemButton({
  testId,
  label,
  disabled,
  onClick,
  children,
}: {
  testId: string;
  label: string;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className="qv-icon-btn"
      data-testid={testId}
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

function PendingItem({
  sessionId,
  kind,
  entry,
  index,
  count,
  otherCount,
  busy,
  paused,
  store,
}: {
  sessionId: string;
  kind: Kind;
  entry: { id: string; text: string };
  index: number;
  count: number;
  /** How many items the other list holds: an item moved there goes to its end. */
  otherCount: number;
  /** Whether a turn runs that takes notes. */
  busy: boolean;
  /** Whether the user holds the queue back. */
  paused: boolean;
  store: ChatStoreState;
}) {
  const { t } = useT();
  const [draft, setDraft] = useState<string | null>(null);
  const editing = draft !== null;
  const startEdit = () => {
    store.setPendingEditing?.(sessionId, entry.id, true);
    setDraft(entry.text);
  };
  const endEdit = (save: boolean) => {
    if (save && draft !== null && draft.trim() && draft.trim() !== entry.text)
      store.editPending?.(sessionId, entry.id, draft);
    store.setPendingEditing?.(sessionId, entry.id, false);
    setDraft(null);
    // A queue whose turn ended while its head was being edited waited only for the edit.
    if (kind === 'queue' && !busy && !paused) store.resumeQueue?.(sessionId);
  };
  const move = (delta: number) => store.movePending?.(sessionId, entry.id, { kind, index: index + delta });
  return (
    <li className="flex items-center gap-2 py-0.5" data-testid={`pending-${kind}-${entry.id}`}>
      <span className="text-xs text-[var(--qv-muted)]">
        {t(kind === 'note' ? 'shell:pending.note' : 'shell:pending.queued')}
      </span>
      {editing ? (
        <>
          <textarea
            className="qv-input min-w-0 flex-1 resize-none rounded-md px-1 py-0.5 text-sm"
            rows={2}
            data-testid="pending-edit-input"
            aria-label={t('shell:pending.editLabel')}
            value={draft}
            autoFocus
            onChange={(event) => setDraft(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Escape') endEdit(false);
              if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
                event.preventDefault();
                endEdit(true);
              }
            }}
          />
          <button
            type="button"
            className="qv-btn qv-btn-brand"
            data-testid="pending-save"
            disabled={!draft.trim()}
            onClick={() => endEdit(true)}
          >
            {t('shell:pending.save')}
          </button>
          <button type="button" className="qv-btn qv-btn-ghost" onClick={() => endEdit(false)}>
            {t('shell:pending.cancel')}
          </button>
        </>
      ) : (
        <>
          <span className="min-w-0 flex-1 truncate" data-testid="pending-text">
            {entry.text}
          </span>
          {store.editPending && store.setPendingEditing && (
            <ItemButton testId="pending-edit" label={t('shell:pending.edit')} onClick={startEdit}>
              ✎
            </ItemButton>
          )}
          {store.movePending && (
            <>
              <ItemButton
                testId="pending-up"
                label={t('shell:pending.moveUp')}
                disabled={index === 0}
                onClick={() => move(-1)}
              >
                ↑
              </ItemButton>
              {(kind === 'note' || busy) && (
                <ItemButton
                  testId="pending-switch"
                  label={t(kind === 'note' ? 'shell:pending.toQueue' : 'shell:pending.toNote')}
                  onClick={() =>
                    store.movePending?.(sessionId, entry.id, {
                      kind: kind === 'note' ? 'queue' : 'note',
                      index: otherCount,
                    })
                  }
                >
                  ⇄
                </ItemButton>
              )}
              <ItemButton
                testId="pending-down"
                label={t('shell:pending.moveDown')}
                disabled={index >= count - 1}
                onClick={() => move(1)}
              >
                ↓
              </ItemButton>
            </>
          )}
        </>
      )}
      {store.removePending && (
        <button
          type="button"
          className="qv-icon-btn"
          data-testid="pending-remove"
          aria-label={t('shell:pending.remove')}
          onClick={() => store.removePending?.(sessionId, entry.id)}
        >
          ×
        </button>
      )}
    </li>
  );
}

export function PendingTray({ sessionId }: { sessionId: string | undefined }) {
  const { t } = useT();
  const { chat } = useShellServices();
  const source = chat.pending;
  const snapshot = useSyncExternalStore(source.subscribePending.bind(source), () =>
    sessionId ? source.snapshotPending(sessionId) : EMPTY,
  );
  const collapsed = useUiStore((s) => s.pendingTrayCollapsed);
  const count = snapshot.notes.length + snapshot.queued.length;
  if (!sessionId || count === 0) return null;
  const store = chat.store.getState();
  const busy = !!store.busy[sessionId];
  const list = (kind: Kind, entries: readonly { id: string; text: string }[], otherCount: number) =>
    entries.map((entry, index) => (
      <PendingItem
        key={entry.id}
        sessionId={sessionId}
        kind={kind}
        entry={entry}
        index={index}
        count={entries.length}
        otherCount={otherCount}
        busy={busy}
        paused={snapshot.paused}
        store={store}
      />
    ));
  return (
    <section
      className="mb-2 rounded-xl border border-[var(--qv-border)] bg-[var(--qv-surface)] px-3 py-1.5 text-sm"
      data-testid="pending-tray"
      data-paused={snapshot.paused ? 'true' : undefined}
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
        {snapshot.queued.length > 0 && !snapshot.paused && source?.setPaused && (
          <button
            type="button"
            className="qv-btn qv-btn-outline"
            data-testid="pending-pause"
            onClick={() => source.setPaused?.(sessionId, true)}
          >
            {t('shell:pending.pause')}
          </button>
        )}
        {snapshot.paused && store.resumeQueue && (
          <button
            type="button"
            className="qv-btn qv-btn-outline"
            data-testid="pending-resume"
            onClick={() => store.resumeQueue?.(sessionId)}
          >
            {t('shell:pending.resume')}
          </button>
        )}
      </div>
      {!collapsed && (
        <ul>
          {list('note', snapshot.notes, snapshot.queued.length)}
          {list('queue', snapshot.queued, snapshot.notes.length)}
        </ul>
      )}
    </section>
  );
}
