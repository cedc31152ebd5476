/** The chat header of the codex layout: title with rename, and the conversation's actions. */
import { useT } from '../ui/useT';
import { useState } from 'react';
import { useNavigate } from '@tanstack/react-router';
import type { ConversationRow } from '../../core/conversations/types';
import { ConfirmDialog, TextPromptDialog } from '../ui/Dialog';
import { Menu, type MenuEntry } from '../ui/Menu';
import {
  deleteConfirmName,
  deleteSession,
  exportSession,
  RENAME_MAX,
  renameDraft,
  renameSession,
  toggleArchived,
  toggleFavorite,
  togglePinned,
} from '../sessions/sessionActions';
import { sessionTitle } from '../sessions/listModel';

export interface HeaderWorkspace {
  name: string;
  root: string;
}

export function WorkbenchHeader({
  sessionId,
  row,
  workspace,
  sidebarHidden,
  onExpandSidebar,
}: {
  sessionId: string | undefined;
  row: ConversationRow | undefined;
  workspace: HeaderWorkspace | null;
  sidebarHidden: boolean;
  onExpandSidebar: () => void;
}) {
  const { t } = useT();
  const navigate = useNavigate();
  const [renaming, setRenaming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const name = row ? sessionTitle(row.title) : '';
  const title = name || t('shell:session.untitled');
  const archived = row?.status === 'archived';

  const entries: MenuEntry[] = row
    ? [
        {
          label: t(row.favorite ? 'shell:session.unfavorite' : 'shell:session.favorite'),
          onSelect: () => void toggleFavorite(row.id, row.favorite),
        },
        {
          label: t(row.pinnedAt !== undefined ? 'shell:session.unpin' : 'shell:session.pin'),
          onSelect: () => void togglePinned(row.id, row.pinnedAt !== undefined),
        },
        {
          label: t(archived ? 'shell:session.restore' : 'shell:session.archive'),
          onSelect: () => void toggleArchived(row.id, archived, title),
        },
        { label: t('shell:session.rename'), onSelect: () => setRenaming(true) },
        { kind: 'separator' },
        {
          label: t('shell:header.exportMarkdown'),
          testId: 'header-export-markdown',
          onSelect: () => void exportSession(row.id, row.title, 'markdown', workspace),
        },
        {
          label: t('shell:header.exportJson'),
          testId: 'header-export-json',
          onSelect: () => void exportSession(row.id, row.title, 'json', workspace),
        },
        { kind: 'separator' },
        { label: t('shell:header.delete'), danger: true, testId: 'header-delete', onSelect: () => setDeleting(true) },
      ]
    : [];

  return (
    <div className="qv-chat-header flex h-[46px] shrink-0 items-center gap-2 px-3" data-testid="chat-header">
      {sidebarHidden && (
        <button
          type="button"
          className="qv-icon-btn"
          aria-label={t('shell:shell.expandSidebar')}
          title={t('shell:shell.expandSidebar')}
          onClick={onExpandSidebar}
        >
          ☰
        </button>
      )}
      {workspace && sessionId && (
        <span aria-hidden className="text-[var(--qv-muted)]">
          ▤
        </span>
      )}
      <button
        type="button"
        className="max-w-[320px] truncate rounded-md px-1 text-sm font-medium hover:bg-[var(--qv-hover)] disabled:hover:bg-transparent"
        data-testid="chat-title"
        disabled={!row}
        onClick={() => setRenaming(true)}
      >
        {title}
      </button>
      {workspace && sessionId && <span className="truncate text-xs text-[var(--qv-muted)]">{workspace.name}</span>}
      <div className="flex-1" />
      {row && (
        <Menu
          label={t('shell:header.more')}
          testId="chat-header-menu"
          trigger={<span aria-hidden>⋯</span>}
          entries={entries}
        />
      )}
      {renaming && row && (
        <TextPromptDialog
          title={t('shell:header.renameTitle')}
          initial={renameDraft(row.title)}
          maxLength={RENAME_MAX}
          placeholder={t('shell:header.renamePlaceholder')}
          saveLabel={t('shell:common.save')}
          cancelLabel={t('shell:common.cancel')}
          testId="rename-dialog"
          onClose={() => setRenaming(false)}
          onSave={(value) => {
            setRenaming(false);
            void renameSession(row.id, row.title, value);
          }}
        />
      )}
      {deleting && row && (
        <ConfirmDialog
          title={t('shell:session.deleteTitle', { name: deleteConfirmName(row.title) })}
          description={t('shell:session.deleteBody')}
          confirmLabel={t('shell:session.delete')}
          cancelLabel={t('shell:common.cancel')}
          danger
          testId="header-delete-dialog"
          onClose={() => setDeleting(false)}
          onConfirm={() => {
            setDeleting(false);
            void deleteSession(row.id, 'shell:header.deleteBusy').then((ok) => {
              if (ok) void navigate({ to: '/chat' });
            });
          }}
        />
      )}
    </div>
  );
}
