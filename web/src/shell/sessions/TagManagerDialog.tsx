/** The tag manager: filter by tags, and rename, recolour, merge or delete them. */
import { useEffect, useRef, useState, type ReactNode } from 'react';
import './tags.css';
import { localConversations } from '../../core/conversations/localConversations';
import { localConversationErrorText } from '../../core/conversations/localConversationError';
import type { ConversationTag } from '../../core/conversations/types';
import { TONES, toneForName, type Tone } from '../../view/brand/brand';
import { ConfirmDialog, Modal } from '../ui/Dialog';
import { ContextMenu, Menu, useContextMenu, type MenuEntry } from '../ui/Menu';
import { showToast } from '../ui/toast';
import { useT } from '../ui/useT';

export const TAG_RENAME_MAX = 20;
const DELETE_NAME_MAX = 12;

/** The CSS colour name of each tone, in tone order. */
export const TAG_TONE_COLORS: Record<Tone, string> = {
  brand: 'rose',
  search: 'cyan',
  read: 'blue',
  think: 'violet',
  info: 'magenta',
  ok: 'green',
  warn: 'orange',
  neutral: 'neutral',
};

/** A stored tone wins; otherwise the id picks one, so a tag keeps its tint across restarts. */
export function tagTone(tag: Pick<ConversationTag, 'id' | 'color'>): Tone {
  return (TONES as readonly string[]).includes(tag.color ?? '') ? (tag.color as Tone) : toneForName(tag.id);
}

export function tagToneClass(tag: Pick<ConversationTag, 'id' | 'color'>): string {
  return `tag-tone tag-color-${TAG_TONE_COLORS[tagTone(tag)]}`;
}

/** Draws "<n>count</n>" of a translated text with the count in its number style. */
function withNumber(text: string): ReactNode[] {
  return text.split(/<n>(.*?)<\/n>/).map((part, i) =>
    i % 2 === 1 ? (
      <span key={i} className="font-semibold tabular-nums">
        {part}
      </span>
    ) : (
      part
    ),
  );
}

export interface TagManagerDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  tags: readonly ConversationTag[];
  counts: ReadonlyMap<string, number>;
  active: readonly string[];
  onToggle: (id: string) => void;
  onClear: () => void;
  phone?: boolean;
}

export function TagManagerDialog({
  open,
  onOpenChange,
  tags,
  counts,
  active,
  onToggle,
  onClear,
  phone,
}: TagManagerDialogProps) {
  const { t } = useT();
  const [renaming, setRenaming] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<ConversationTag | null>(null);
  const list = useRef<HTMLUListElement>(null);
  useEffect(() => {
    // Focus the list itself, so that opening does not toggle or rename anything by accident.
    if (open) list.current?.focus();
  }, [open]);
  if (!open) return null;

  const close = () => {
    setRenaming(null);
    onOpenChange(false);
  };

  const confirmDelete = async (tag: ConversationTag) => {
    const count = counts.get(tag.id) ?? 0;
    setDeleting(null);
    try {
      await localConversations.deleteTag(tag.id);
      showToast(
        'ok',
        t('shell:tags.deleted', { name: tag.name }),
        count > 0 ? { description: t('shell:tags.deletedHint', { count }) } : {},
      );
    } catch {
      showToast('danger', t('shell:tags.deleteFailed'));
    }
  };

  return (
    <>
      <Modal title={t('shell:tags.manageTitle')} onClose={close} testId="tag-manager">
        <p className="mb-3 text-xs text-[var(--qv-muted)]">{t('shell:tags.manageDescription')}</p>
        <ul
          ref={list}
          tabIndex={-1}
          className="max-h-[60vh] overflow-y-auto outline-none"
          aria-label={t('shell:tags.manageTitle')}
          data-testid="tag-manage-list"
        >
          {tags.map((tag) => (
            <TagManageRow
              key={tag.id}
              tag={tag}
              tags={tags}
              count={counts.get(tag.id) ?? 0}
              active={active.includes(tag.id)}
              renaming={renaming === tag.id}
              phone={!!phone}
              onToggle={() => onToggle(tag.id)}
              onRename={(on) => setRenaming(on ? tag.id : null)}
              onDelete={() => setDeleting(tag)}
            />
          ))}
        </ul>
        {active.length > 0 && (
          <div className="mt-3 flex items-center gap-2 text-xs" data-testid="tag-manage-summary">
            <span className="flex-1">
              {withNumber(t('shell:tags.summary', { count: active.length }))}
              {active.length > 1 ? t('shell:tags.union') : ''}
            </span>
            <button
              type="button"
              className="qv-btn qv-btn-ghost text-xs"
              data-testid="tag-manage-clear"
              onClick={onClear}
            >
              {t('shell:tags.clear')}
            </button>
          </div>
        )}
        <p className="mt-3 text-xs text-[var(--qv-muted)]">{t('shell:tags.note')}</p>
      </Modal>
      {deleting && (
        <ConfirmDialog
          title={t('shell:tags.deleteTitle', { name: [...deleting.name].slice(0, DELETE_NAME_MAX).join('') })}
          description={
            (counts.get(deleting.id) ?? 0) > 0
              ? t('shell:tags.deleteBody', { count: counts.get(deleting.id) ?? 0 })
              : t('shell:tags.deleteBodyNone')
          }
          confirmLabel={t('shell:tags.delete')}
          cancelLabel={t('shell:common.cancel')}
          danger
          testId={`tag-delete-dialog-${deleting.id}`}
          onClose={() => setDeleting(null)}
          onConfirm={() => void confirmDelete(deleting)}
        />
      )}
    </>
  );
}

function TagManageRow({
  tag,
  tags,
  count,
  active,
  renaming,
  phone,
  onToggle,
  onRename,
  onDelete,
}: {
  tag: ConversationTag;
  tags: readonly ConversationTag[];
  count: number;
  active: boolean;
  renaming: boolean;
  phone: boolean;
  onToggle: () => void;
  onRename: (on: boolean) => void;
  onDelete: () => void;
}) {
  const { t } = useT();
  const tone = tagTone(tag);
  const context = useContextMenu(!renaming);
  const committed = useRef(false);

  const recolor = async (next: Tone) => {
    if (next === tone && tag.color === next) return;
    try {
      await localConversations.renameTag(tag.id, tag.name, next);
    } catch {
      showToast('danger', t('shell:tags.colorFailed'), { key: 'tag-color-fail' });
    }
  };

  const commitRename = async (value: string) => {
    // Enter commits, and the blur that follows must not commit a second time.
    if (committed.current) return;
    committed.current = true;
    onRename(false);
    const next = [...value.trim()].slice(0, TAG_RENAME_MAX).join('');
    if (!next || next === tag.name) return;
    try {
      await localConversations.renameTag(tag.id, next, tag.color);
    } catch (error) {
      showToast('danger', localConversationErrorText(error, '') || t('shell:tags.renameFailed'), {
        key: 'tag-rename-fail',
      });
    }
  };

  const merge = async (into: ConversationTag) => {
    try {
      const moved = await localConversations.mergeTags(tag.id, into.id);
      showToast('ok', t('shell:tags.merged', { from: tag.name, into: into.name }), {
        description: t('shell:tags.mergedHint', { count: moved, from: tag.name, into: into.name }),
      });
    } catch (error) {
      showToast('danger', localConversationErrorText(error, '') || t('shell:tags.mergeFailed'), {
        key: 'tag-merge-fail',
      });
    }
  };

  const others = tags.filter((other) => other.id !== tag.id);
  const entries: MenuEntry[] = [
    {
      label: t('shell:session.rename'),
      testId: `tag-manage-rename-${tag.id}`,
      onSelect: () => {
        committed.current = false;
        onRename(true);
      },
    },
    ...(others.length > 0
      ? [
          { kind: 'label' as const, label: t('shell:tags.mergeInto') },
          ...others.map((other) => ({
            label: other.name,
            testId: `tag-merge-${tag.id}-${other.id}`,
            onSelect: () => void merge(other),
          })),
        ]
      : []),
    { kind: 'separator' },
    { label: t('shell:tags.delete'), danger: true, testId: `tag-manage-delete-${tag.id}`, onSelect: onDelete },
  ];

  return (
    <li
      className={`group flex items-center gap-2 rounded-md px-1.5 py-1 ${active ? 'bg-[var(--qv-active)]' : 'hover:bg-[var(--qv-hover)]'}`}
      data-testid={`tag-manage-row-${tag.id}`}
      data-active={active ? 'true' : undefined}
      onContextMenu={context.onContextMenu}
    >
      <input
        type="checkbox"
        checked={active}
        onChange={onToggle}
        aria-label={t(active ? 'shell:tags.stopFilter' : 'shell:tags.filterBy', { name: tag.name })}
        data-testid={`tag-manage-check-${tag.id}`}
      />
      <div className="min-w-0 flex-1">
        {renaming ? (
          <input
            autoFocus
            className="qv-input w-full rounded border border-[var(--qv-border)] bg-transparent px-1 text-sm"
            defaultValue={tag.name}
            maxLength={TAG_RENAME_MAX}
            aria-label={t('shell:session.rename')}
            data-testid={`tag-manage-rename-input-${tag.id}`}
            onKeyDown={(event) => {
              event.stopPropagation();
              if (event.key === 'Enter' && !event.nativeEvent.isComposing) void commitRename(event.currentTarget.value);
              if (event.key === 'Escape') {
                committed.current = true;
                onRename(false);
              }
            }}
            onBlur={(event) => void commitRename(event.currentTarget.value)}
          />
        ) : (
          <span className={`${tagToneClass(tag)} qv-chip inline-block max-w-full truncate rounded px-1.5 text-xs`}>
            {tag.name}
          </span>
        )}
        <span className="ml-2 text-xs text-[var(--qv-muted)]">{t('shell:workspaceRow.count', { count })}</span>
      </div>
      <div className={`items-center gap-0.5 ${phone ? 'flex' : 'hidden group-focus-within:flex group-hover:flex'}`}>
        {TONES.map((option) => (
          <button
            key={option}
            type="button"
            aria-label={t('shell:tags.color', { color: t(`shell:tags.colors.${TAG_TONE_COLORS[option]}`) })}
            aria-pressed={option === tone}
            data-testid={`tag-color-${tag.id}-${option}`}
            className={`tag-tone tag-color-${TAG_TONE_COLORS[option]} size-3.5 rounded-full border ${option === tone ? 'ring-1 ring-[var(--qv-text)]' : ''}`}
            onClick={() => void recolor(option)}
          />
        ))}
      </div>
      <Menu
        label={t('shell:tags.actions', { name: tag.name })}
        testId={`tag-manage-menu-${tag.id}`}
        trigger={<span aria-hidden>⋯</span>}
        entries={entries}
      />
      {context.menu && (
        <ContextMenu
          x={context.menu.x}
          y={context.menu.y}
          label={t('shell:tags.actions', { name: tag.name })}
          entries={entries}
          onClose={context.close}
        />
      )}
    </li>
  );
}
