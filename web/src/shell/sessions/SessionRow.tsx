/** One conversation of the session list, with its menu: pin, favourite, rename, archive, delete. */
import { Monitor, Pin, Star } from 'lucide-react';
import { memo, useCallback, useState, useSyncExternalStore, type MouseEvent, type ReactNode } from 'react';
import type { ConversationTag } from '../../core/conversations/types';
import { ConfirmDialog, TextPromptDialog } from '../ui/Dialog';
import { ContextMenu, Menu, useContextMenu, type MenuEntry } from '../ui/Menu';
import { sessionTitle, type SessionListItem } from './listModel';
import {
  createSessionTag,
  deleteConfirmName,
  deleteSession,
  moveSession,
  RENAME_MAX,
  renameDraft,
  renameSession,
  toggleArchived,
  toggleFavorite,
  togglePinned,
  toggleSessionTag,
} from './sessionActions';
import { useAwaitingAnswer } from './awaitingAnswer';
import { useT } from '../ui/useT';
import { SOURCE_LABELS } from '../../migration/importService';
import { isMigrationOrigin, OriginBadge } from '../migration/OriginBadge';
import { tagToneClass } from './TagManagerDialog';
import { useServices } from '../../view/services/ServicesProvider';
import { AgentIcon } from '../../view/brand/brand';
import { useServiceValue, useShellServices } from '../useShellServices';
import { compactTime, relativeTime } from './sessionTimes';

export interface SessionRowProps {
  session: SessionListItem;
  workspaceName?: string;
  /** "codex" is the phone home's row: the title, then a tail of marks ending in the compact time. */
  rowStyle?: 'full' | 'compact' | 'codex';
  /** The codex row's pin mark is drawn only where the list does not group pinned rows apart. */
  showRowPin?: boolean;
  nested?: boolean;
  active: boolean;
  busy: boolean;
  onOpen: (session: SessionListItem) => void;
  onDeleted: (session: SessionListItem, wasActive: boolean) => void;
  /** Active workspaces the conversation can move to (its own group left out). */
  moveTargets?: readonly { id: string; name: string }[];
  /** Every tag, for the row's tag menu and chips. */
  tags?: readonly ConversationTag[];
}

const NO_TARGETS: readonly { id: string; name: string }[] = [];
const NO_TAGS: readonly ConversationTag[] = [];
export const TAG_NAME_MAX = 24;

function sameItem(a: SessionListItem, b: SessionListItem): boolean {
  for (const key of Object.keys(a) as (keyof SessionListItem)[]) {
    const x = a[key];
    const y = b[key];
    if (Array.isArray(x) && Array.isArray(y)) {
      if (x.length !== y.length || x.some((v, i) => v !== y[i])) return false;
    } else if (x !== y) return false;
  }
  return Object.keys(a).length === Object.keys(b).length;
}

/** Whether the conversation has results the user has not opened yet (the session meta's mark). */
export function useSessionUnseen(id: string): boolean {
  const { sessionMeta } = useServices();
  const subscribe = useCallback((listener: () => void) => sessionMeta.subscribeSessionUnseen(listener), [sessionMeta]);
  return useSyncExternalStore(subscribe, () => sessionMeta.isSessionUnseen(id));
}

/** The icon and colour of the agent a conversation is bound to; none without a binding. */
function useBoundAgent(sessionId: string): { icon: string; color: string; name: string } | undefined {
  const { agents } = useShellServices();
  return useServiceValue(agents.subscribe, () => {
    const agent = agents.forSession(sessionId);
    return agent ? { icon: agent.icon || 'Bot', color: agent.color ?? '', name: agent.name } : undefined;
  });
}

/** A small round mark of the row's state, named for screen readers and on hover; `live` announces it. */
function StateDot({
  tone,
  testId,
  label,
  live = false,
}: {
  tone: string;
  testId: string;
  label: string;
  live?: boolean;
}) {
  return (
    <span
      role={live ? 'status' : 'img'}
      className={`size-2 shrink-0 rounded-full ${tone}`}
      data-testid={testId}
      aria-label={label}
      title={label}
    />
  );
}

/**
 * The codex phone home's conversation row: the title, then its marks in a fixed order ending in the
 * compact activity time. Its menu is offered only as the context menu.
 */
function CodexRow({
  session,
  title,
  workspaceName,
  active,
  nested,
  awaiting,
  running,
  unseen,
  showPin,
  onOpen,
  onContextMenu,
  children,
  menus,
}: {
  session: SessionListItem;
  title: string;
  workspaceName: string | undefined;
  active: boolean;
  nested: boolean | undefined;
  awaiting: boolean;
  running: boolean;
  unseen: boolean;
  showPin: boolean;
  onOpen: () => void;
  onContextMenu: (event: MouseEvent) => void;
  /** The title or its rename field. */
  children: ReactNode;
  menus: ReactNode;
}) {
  const { t } = useT();
  const label = [
    title,
    workspaceName ?? '',
    relativeTime(session.updatedAt),
    awaiting ? t('shell:session.awaitingAnswer') : running ? t('shell:session.running') : '',
  ]
    .filter(Boolean)
    .join('，');
  return (
    <div
      role="treeitem"
      aria-level={nested ? 2 : 1}
      aria-selected={active}
      aria-label={label}
      data-testid={`session-row-${session.id}`}
      data-row-style="codex"
      data-active={active ? 'true' : undefined}
      data-running={running ? 'true' : undefined}
      data-tree-focus=""
      tabIndex={-1}
      className={`qv-session-row codex-m-session relative flex items-center gap-2 rounded-md px-2 py-1.5 ${active ? 'bg-[var(--qv-active)]' : 'hover:bg-[var(--qv-hover)]'}`}
      onClick={onOpen}
      onKeyDown={(event) => {
        if (event.key === 'Enter') onOpen();
      }}
      onContextMenu={onContextMenu}
    >
      {children}
      {showPin && (
        <Pin
          size={12}
          className="shrink-0 text-[var(--qv-muted)]"
          data-testid={`session-pin-${session.id}`}
          aria-label={t('shell:session.pinned')}
          role="img"
        />
      )}
      {session.favorite && (
        <Star
          size={12}
          className="shrink-0 fill-current text-amber-500"
          data-testid={`session-favorite-${session.id}`}
          aria-label={t('shell:session.favorite')}
          role="img"
        />
      )}
      {awaiting && (
        <span
          className="shrink-0 rounded bg-amber-500/15 px-1 text-[10px] font-medium text-amber-700 dark:text-amber-300"
          data-testid="session-awaiting-answer"
        >
          {t('shell:session.awaitingAnswer')}
        </span>
      )}
      {running && (
        <span
          role="status"
          aria-label={t('shell:session.running')}
          className="qv-spinner size-3 shrink-0"
          data-testid={`session-running-${session.id}`}
        />
      )}
      {!running && !awaiting && session.lastRunStatus === 'interrupted' && (
        <StateDot
          tone="bg-amber-500"
          testId={`session-interrupted-${session.id}`}
          label={t('shell:session.interrupted')}
        />
      )}
      {unseen && (
        <StateDot
          tone="bg-[var(--qv-brand)]"
          testId={`session-unseen-${session.id}`}
          label={t('shell:session.unseen')}
        />
      )}
      {session.lastRunStatus === 'idle' && (
        <span className="shrink-0 text-xs text-[var(--qv-muted)]" data-testid={`session-draft-${session.id}`}>
          {t('shell:session.draft')}
        </span>
      )}
      {session.archived && (
        <span className="shrink-0 text-xs text-[var(--qv-muted)]" data-testid={`session-archived-${session.id}`}>
          {t('shell:session.archivedLabel')}
        </span>
      )}
      <span className="shrink-0 text-xs text-[var(--qv-muted)] tabular-nums" data-testid={`session-time-${session.id}`}>
        {compactTime(session.updatedAt)}
      </span>
      {menus}
    </div>
  );
}

function RowImpl({
  session,
  workspaceName,
  rowStyle = 'full',
  showRowPin = false,
  nested,
  active,
  busy,
  onOpen,
  onDeleted,
  moveTargets = NO_TARGETS,
  tags = NO_TAGS,
}: SessionRowProps) {
  const { t } = useT();
  const [renaming, setRenaming] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const { chat } = useShellServices();
  const [newTag, setNewTag] = useState(false);
  const title = sessionTitle(session.name) || t('shell:session.untitled');
  const awaiting = useAwaitingAnswer(session.id);
  // A conversation waiting for the user's answer is not "running" from the user's side.
  const running = (busy || session.running) && !awaiting;
  const compact = rowStyle === 'compact';
  const unseen = useSessionUnseen(session.id);
  const agent = useBoundAgent(session.id);
  const pinned = session.pinnedAt !== undefined;
  // The full row keeps the dot off the open conversation; the compact row shows it there too, but
  // gives way to the running, awaiting and interrupted marks.
  const showUnseen =
    unseen &&
    (compact ? !running && !awaiting && session.lastRunStatus !== 'interrupted' : !busy && !session.running && !active);
  const context = useContextMenu(!renaming);

  // Made when a menu opens: a long list draws many rows and opens few menus.
  const entries = (): MenuEntry[] => [
    {
      label: t(session.pinnedAt !== undefined ? 'shell:session.unpin' : 'shell:session.pin'),
      onSelect: () => void togglePinned(session.id, session.pinnedAt !== undefined),
    },
    {
      label: t(session.favorite ? 'shell:session.unfavorite' : 'shell:session.favorite'),
      onSelect: () => void toggleFavorite(session.id, session.favorite),
    },
    { label: t('shell:session.rename'), onSelect: () => setRenaming(true), testId: `session-rename-${session.id}` },
    ...(moveTargets.length > 0
      ? [
          { kind: 'separator' as const },
          { kind: 'label' as const, label: t('shell:session.moveTo') },
          ...moveTargets.map((w) => ({
            label: w.name,
            testId: `session-move-${session.id}-${w.id}`,
            onSelect: () => void moveSession(session.id, w),
          })),
        ]
      : []),
    { kind: 'separator' },
    {
      kind: 'label',
      label: t('shell:session.tagMenu', { count: session.tagIds.length }),
      testId: `session-tags-${session.id}`,
    },
    ...tags.map((tag) => {
      const on = session.tagIds.includes(tag.id);
      return {
        label: tag.name,
        checked: on,
        testId: `session-tag-${session.id}-${tag.id}`,
        onSelect: () => void toggleSessionTag(session.id, tag, !on),
      };
    }),
    { label: t('shell:session.newTag'), testId: `session-new-tag-${session.id}`, onSelect: () => setNewTag(true) },
    { kind: 'separator' },
    {
      label: t(session.archived ? 'shell:session.restore' : 'shell:session.archive'),
      testId: `session-archive-${session.id}`,
      onSelect: () => void toggleArchived(session.id, session.archived, title),
    },
    { kind: 'separator' },
    {
      label: t('shell:session.delete'),
      danger: true,
      testId: `session-delete-${session.id}`,
      onSelect: () => setConfirmDelete(true),
    },
  ];

  const commitRename = (value: string) => {
    setRenaming(false);
    void renameSession(session.id, session.name, value);
  };

  const renameInput = (
    <input
      autoFocus
      className="qv-input min-w-0 flex-1 rounded border border-[var(--qv-border)] bg-transparent px-1 text-sm"
      defaultValue={renameDraft(session.name)}
      maxLength={RENAME_MAX}
      aria-label={t('shell:session.rename')}
      data-testid={`session-rename-input-${session.id}`}
      onClick={(event) => event.stopPropagation()}
      onKeyDown={(event) => {
        event.stopPropagation();
        if (event.key === 'Enter' && !event.nativeEvent.isComposing) commitRename(event.currentTarget.value);
        if (event.key === 'Escape') setRenaming(false);
      }}
      onBlur={(event) => commitRename(event.currentTarget.value)}
    />
  );
  const rowMenus = (
    <>
      {context.menu && (
        <ContextMenu
          x={context.menu.x}
          y={context.menu.y}
          label={t('shell:session.more', { name: title })}
          testId={`session-context-menu-${session.id}`}
          entries={entries()}
          onClose={context.close}
        />
      )}
      {newTag && (
        <TextPromptDialog
          title={t('shell:session.newTagTitle')}
          initial=""
          maxLength={TAG_NAME_MAX}
          saveLabel={t('shell:common.save')}
          cancelLabel={t('shell:common.cancel')}
          testId={`session-new-tag-dialog-${session.id}`}
          onClose={() => setNewTag(false)}
          onSave={(name) => {
            setNewTag(false);
            void createSessionTag(session.id, name);
          }}
        />
      )}
      {confirmDelete && (
        <ConfirmDialog
          title={t('shell:session.deleteTitle', { name: deleteConfirmName(session.name) })}
          description={t('shell:session.deleteBody')}
          confirmLabel={t('shell:session.delete')}
          cancelLabel={t('shell:common.cancel')}
          danger
          testId={`session-delete-dialog-${session.id}`}
          onClose={() => setConfirmDelete(false)}
          onConfirm={() => {
            setConfirmDelete(false);
            void deleteSession(chat, session.id).then((deleted) => {
              if (deleted) onDeleted(session, active);
            });
          }}
        />
      )}
    </>
  );

  if (rowStyle === 'codex')
    return (
      <CodexRow
        session={session}
        title={title}
        workspaceName={workspaceName}
        active={active}
        nested={nested}
        awaiting={awaiting}
        running={running}
        unseen={unseen}
        showPin={showRowPin && pinned}
        onOpen={() => {
          if (!renaming) onOpen(session);
        }}
        onContextMenu={context.onContextMenu}
        menus={rowMenus}
      >
        {renaming ? renameInput : <span className="min-w-0 flex-1 truncate text-sm">{title}</span>}
      </CodexRow>
    );

  return (
    <div
      role="treeitem"
      aria-level={nested ? 2 : 1}
      aria-selected={active}
      data-testid={`session-row-${session.id}`}
      data-active={active ? 'true' : undefined}
      data-running={running ? 'true' : undefined}
      data-tree-focus=""
      tabIndex={-1}
      className={`qv-session-row group relative flex items-center gap-2 rounded-md px-2 ${compact ? 'py-1' : 'py-1.5'} ${nested ? 'pl-6' : ''} ${active ? 'bg-[var(--qv-active)]' : 'hover:bg-[var(--qv-hover)]'}`}
      title={[
        title,
        compact && running ? t('shell:session.running') : '',
        t('shell:session.lastActive', { time: relativeTime(session.updatedAt) }),
        workspaceName ? t('shell:session.workspaceLine', { name: workspaceName }) : '',
      ]
        .filter(Boolean)
        .join('\n')}
      onClick={() => {
        if (!renaming) onOpen(session);
      }}
      onKeyDown={(event) => {
        if (event.key === 'Enter' && !renaming) onOpen(session);
      }}
      onContextMenu={context.onContextMenu}
    >
      {active && <span aria-hidden className="absolute top-1 bottom-1 left-0 w-0.5 rounded bg-[var(--qv-brand)]" />}
      {!compact && pinned && (
        <Pin
          size={12}
          className="shrink-0 text-[var(--qv-muted)]"
          data-testid={`session-pin-${session.id}`}
          aria-label={t('shell:session.pinned')}
          role="img"
        />
      )}
      {/* The one leading mark of both row styles for an imported conversation. */}
      {isMigrationOrigin(session.origin) ? (
        <span data-testid={`session-origin-${session.id}`} className="inline-flex">
          <OriginBadge
            origin={session.origin}
            title={t('migration:badge', { origin: SOURCE_LABELS[session.origin] })}
          />
        </span>
      ) : !compact && session.localRuntime ? (
        <span
          role="img"
          className="inline-flex shrink-0 text-[var(--qv-muted)]"
          data-testid={`session-runtime-${session.id}`}
          aria-label={t('shell:session.localRuntime')}
          title={t('shell:session.localRuntime')}
        >
          <Monitor size={12} aria-hidden />
        </span>
      ) : null}
      {!compact && agent && (
        <span className="inline-flex shrink-0" data-testid={`session-agent-${session.id}`} title={agent.name}>
          <AgentIcon icon={agent.icon} color={agent.color} size={16} />
        </span>
      )}
      {renaming ? renameInput : <span className="min-w-0 flex-1 truncate text-sm">{title}</span>}
      {awaiting && (
        <span
          className="shrink-0 rounded bg-amber-500/15 px-1 text-[10px] font-medium text-amber-700 dark:text-amber-300"
          data-testid="session-awaiting-answer"
        >
          {t('shell:session.awaitingAnswer')}
        </span>
      )}
      {compact && running && (
        <span role="status" aria-label={t('shell:session.running')} className="qv-spinner size-3 shrink-0" />
      )}
      {session.lastRunStatus === 'idle' && (
        <span className="text-xs text-[var(--qv-muted)]" data-testid={`session-draft-${session.id}`}>
          {t('shell:session.draft')}
        </span>
      )}
      {!compact && session.tagIds.length > 0 && (
        <SessionTagChips
          id={session.id}
          tags={session.tagIds
            .map((id) => tags.find((tag) => tag.id === id))
            .filter((tag): tag is ConversationTag => !!tag)}
        />
      )}
      {!compact && workspaceName && (
        <span className="max-w-24 truncate text-xs text-[var(--qv-muted)]">{workspaceName}</span>
      )}
      {session.archived && <span className="text-xs text-[var(--qv-muted)]">{t('shell:session.archivedLabel')}</span>}
      {!compact && running && (
        <StateDot
          live
          tone="animate-pulse bg-[var(--qv-brand)]"
          testId={`session-running-${session.id}`}
          label={t('shell:session.runningInBackground')}
        />
      )}
      {!running && !awaiting && !compact && session.lastRunStatus === 'interrupted' && (
        <StateDot
          tone="bg-amber-500"
          testId={`session-interrupted-${session.id}`}
          label={t('shell:session.interrupted')}
        />
      )}
      {showUnseen && (
        <StateDot
          tone="bg-[var(--qv-brand)]"
          testId={`session-unseen-${session.id}`}
          label={t('shell:session.unseen')}
        />
      )}
      {compact ? (
        <span className="hidden items-center group-hover:flex">
          <button
            type="button"
            className="qv-icon-btn"
            aria-label={t(session.pinnedAt !== undefined ? 'shell:session.unpin' : 'shell:session.pin')}
            title={t(session.pinnedAt !== undefined ? 'shell:session.unpin' : 'shell:session.pin')}
            onClick={(event) => {
              event.stopPropagation();
              void togglePinned(session.id, session.pinnedAt !== undefined);
            }}
          >
            {session.pinnedAt !== undefined ? '⊖' : '⊕'}
          </button>
          <button
            type="button"
            className="qv-icon-btn"
            aria-label={t(session.archived ? 'shell:session.restore' : 'shell:session.archive')}
            title={t(session.archived ? 'shell:session.restore' : 'shell:session.archive')}
            onClick={(event) => {
              event.stopPropagation();
              void toggleArchived(session.id, session.archived, title);
            }}
          >
            {session.archived ? '↺' : '⌫'}
          </button>
        </span>
      ) : (
        <button
          type="button"
          className="qv-icon-btn hidden group-hover:inline-flex"
          aria-label={t(session.favorite ? 'shell:session.unfavorite' : 'shell:session.favorite')}
          title={t(session.favorite ? 'shell:session.unfavorite' : 'shell:session.favorite')}
          onClick={(event) => {
            event.stopPropagation();
            void toggleFavorite(session.id, session.favorite);
          }}
        >
          {session.favorite ? '★' : '☆'}
        </button>
      )}
      <Menu
        label={t('shell:session.more', { name: title })}
        testId={`session-menu-${session.id}`}
        trigger={<span aria-hidden>⋯</span>}
        entries={entries}
        className="opacity-0 group-hover:opacity-100 focus-within:opacity-100"
      />
      {rowMenus}
    </div>
  );
}

export const SessionRow = memo(
  RowImpl,
  (a, b) =>
    sameItem(a.session, b.session) &&
    a.workspaceName === b.workspaceName &&
    a.rowStyle === b.rowStyle &&
    a.showRowPin === b.showRowPin &&
    a.nested === b.nested &&
    a.active === b.active &&
    a.busy === b.busy &&
    a.onOpen === b.onOpen &&
    a.onDeleted === b.onDeleted &&
    a.moveTargets === b.moveTargets &&
    a.tags === b.tags,
);

/** Two tinted chips at most, then "+N"; the tooltip names them all. */
export function SessionTagChips({ id, tags }: { id: string; tags: readonly ConversationTag[] }) {
  if (tags.length === 0) return null;
  return (
    <span
      className="flex max-w-36 shrink-0 gap-0.5 overflow-hidden"
      data-testid={`session-tag-chips-${id}`}
      title={tags.map((tag) => tag.name).join(', ')}
    >
      {tags.slice(0, 2).map((tag) => (
        <span key={tag.id} className={`${tagToneClass(tag)} max-w-16 truncate rounded px-1 text-[10px]`}>
          {tag.name}
        </span>
      ))}
      {tags.length > 2 && <span className="text-[10px] text-[var(--qv-muted)]">+{tags.length - 2}</span>}
    </span>
  );
}
