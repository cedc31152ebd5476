/**
 * The conversation actions every chat header shares: the menu rows' callbacks, and the dialogs
 * and sheets they open (rename, delete, move and tags).
 */
import { useMemo, useState, type ReactNode } from 'react';
import type { ConversationRow } from '../../core/conversations/types';
import type { Workspace } from '../../core/workspace/workspaces';
import { useActiveComputer } from '../../view/services/ServicesProvider';
import { PhoneSheet } from '../phone/PhoneSheet';
import { useConversationTags } from '../sessions/conversationHooks';
import { sessionTitle, workspaceDisplayName } from '../sessions/listModel';
import {
  exportSession,
  moveTargets,
  sessionOrganizeActions,
  shareSession,
  toggleFavorite,
  type MoveTarget,
} from '../sessions/sessionActions';
import { useT } from '../ui/useT';
import { SessionDialogs } from './SessionDialogs';
import { useShellServices } from '../useShellServices';

export interface HeaderSession {
  row: ConversationRow | undefined;
  /** The workspace the export is written into. */
  exportTo: { root: string; name: string } | null;
  workspaces: readonly Workspace[];
}

export function useSessionHeaderControls({ row, exportTo, workspaces }: HeaderSession) {
  const { t } = useT();
  const computer = useActiveComputer();
  const [dialog, setDialog] = useState<'rename' | 'delete' | 'move' | 'tags' | null>(null);
  const { chat } = useShellServices();
  const [moved, setMoved] = useState<string | null>(null);
  const tags = useConversationTags();
  const name = row ? sessionTitle(row.title) : '';
  const title = name || t('shell:session.untitled');
  const archived = row?.status === 'archived';
  const targets: MoveTarget[] = useMemo(
    () => moveTargets(workspaces, row?.workspaceId, workspaceDisplayName),
    [workspaces, row?.workspaceId],
  );
  const organize = row
    ? sessionOrganizeActions({
        id: row.id,
        name: title,
        pinned: row.pinnedAt !== undefined,
        archived,
        workspaceId: row.workspaceId,
        tagIds: row.tagIds,
      })
    : null;

  const actions = row
    ? {
        toggleFavorite: () => void toggleFavorite(row.id, row.favorite),
        togglePin: () => void organize!.togglePin(),
        toggleArchive: () => void organize!.toggleArchive(),
        rename: () => setDialog('rename'),
        move: () => {
          setMoved(null);
          setDialog('move');
        },
        tag: () => setDialog('tags'),
        share: () => shareSession(chat, row.id),
        export: (format: 'markdown' | 'json') => void exportSession(row.id, row.title, format, exportTo, computer),
        delete: () => setDialog('delete'),
      }
    : null;

  const close = () => setDialog(null);
  const dialogs: ReactNode = row ? (
    <>
      <SessionDialogs row={row} open={dialog === 'rename' || dialog === 'delete' ? dialog : null} onClose={close} />
      <PhoneSheet open={dialog === 'move'} onClose={close} label={t('shell:session.moveTo')} testId="phone-move-sheet">
        <h2 className="px-4 pt-4 pb-2 text-base font-semibold">{t('shell:session.moveTo')}</h2>
        <div className="flex flex-col pb-3">
          {targets.map((target) => (
            <button
              key={target.id}
              type="button"
              role="menuitemradio"
              aria-checked={moved === target.id}
              data-testid={`phone-move-${target.id}`}
              className="flex items-center justify-between px-4 py-3 text-left text-sm hover:bg-[var(--qv-hover)]"
              onClick={() => {
                setMoved(target.id);
                close();
                void organize!.move(target);
              }}
            >
              {target.name}
              {moved === target.id && <span aria-hidden>✓</span>}
            </button>
          ))}
        </div>
      </PhoneSheet>
      <PhoneSheet open={dialog === 'tags'} onClose={close} label={t('shell:chatHeader.tag')} testId="phone-tags-sheet">
        <h2 className="px-4 pt-4 pb-2 text-base font-semibold">{t('shell:chatHeader.tag')}</h2>
        <div className="flex flex-col pb-3">
          {tags.length === 0 ? (
            <p className="px-4 py-3 text-sm text-[var(--qv-muted)]">{t('shell:chatHeader.noTags')}</p>
          ) : (
            tags.map((tag) => (
              <button
                key={tag.id}
                type="button"
                role="menuitemcheckbox"
                aria-checked={row.tagIds.includes(tag.id)}
                data-testid={`phone-tag-${tag.id}`}
                className="flex items-center justify-between px-4 py-3 text-left text-sm hover:bg-[var(--qv-hover)]"
                onClick={() => void organize!.toggleTag(tag)}
              >
                {tag.name}
                {row.tagIds.includes(tag.id) && <span aria-hidden>✓</span>}
              </button>
            ))
          )}
        </div>
      </PhoneSheet>
    </>
  ) : null;

  return { title, archived, actions, canMove: targets.length > 0, dialogs };
}
