/** The rename and delete dialogs of a conversation, as every chat header draws them. */
import { useNavigate } from '@tanstack/react-router';
import type { ConversationRow } from '../../core/conversations/types';
import { deleteConfirmName, deleteSession, RENAME_MAX, renameDraft, renameSession } from '../sessions/sessionActions';
import { ConfirmDialog, TextPromptDialog } from '../ui/Dialog';
import { useT } from '../ui/useT';
import { useShellServices } from '../useShellServices';

export type SessionDialogKind = 'rename' | 'delete';

export function SessionDialogs({
  row,
  open,
  onClose,
}: {
  row: ConversationRow | undefined;
  /** The dialog showing, if any. */
  open: SessionDialogKind | null;
  onClose: () => void;
}) {
  const { t } = useT();
  const navigate = useNavigate();
  const { chat } = useShellServices();
  if (!row || !open) return null;
  if (open === 'rename') {
    return (
      <TextPromptDialog
        title={t('shell:header.renameTitle')}
        initial={renameDraft(row.title)}
        maxLength={RENAME_MAX}
        placeholder={t('shell:header.renamePlaceholder')}
        saveLabel={t('shell:common.save')}
        cancelLabel={t('shell:common.cancel')}
        testId="rename-dialog"
        onClose={onClose}
        onSave={(value) => {
          onClose();
          void renameSession(row.id, row.title, value);
        }}
      />
    );
  }
  return (
    <ConfirmDialog
      title={t('shell:session.deleteTitle', { name: deleteConfirmName(row.title) })}
      description={t('shell:session.deleteBody')}
      confirmLabel={t('shell:session.delete')}
      cancelLabel={t('shell:common.cancel')}
      danger
      testId="header-delete-dialog"
      onClose={onClose}
      onConfirm={() => {
        onClose();
        void deleteSession(chat, row.id, 'shell:header.deleteBusy').then((ok) => {
          if (ok) void navigate({ to: '/chat' });
        });
      }}
    />
  );
}
