/** Conversation actions shared by the session rows and the chat header. */
import type { ActiveComputer } from '../../core/computer/activeComputer';
import { t } from '../../core/i18n/i18n';
import { localConversations } from '../../core/conversations/localConversations';
import { localConversationErrorText } from '../../core/conversations/localConversationError';
import { computerBridge, revealInFinder } from '../../core/bridge/bridge';
import { openPath } from '../../core/device/openHere';
import { hasInternals } from '../../core/shell/internals';
import { getCapabilities } from '../../core/host/nativeHost';
import type { ChatServices } from '../services';
import { showToast } from '../ui/toast';
import { openShareDialog } from '../../core/share/shareStore';
import type { ShareSource } from '../../preview/share/shareSources';
import {
  conversationShareInput,
  conversationShareSource as shareSourceOf,
  storedShareInput,
} from '../../agent/inspect/shareInput';
import type { SessionMessage as ChatMessage } from '../../agent/run/chatState';

export const RENAME_MAX = 20;
export const DELETE_NAME_MAX = 12;

function messageOf(error: unknown): string | undefined {
  if (error instanceof Error) return error.message || undefined;
  return typeof error === 'string' && error ? error : undefined;
}

async function guarded(run: () => Promise<void>, failure: string, key?: string): Promise<boolean> {
  try {
    await run();
    return true;
  } catch (error) {
    showToast('danger', t(failure), {
      ...(messageOf(error) ? { description: messageOf(error) } : {}),
      ...(key ? { key } : {}),
    });
    return false;
  }
}

export const togglePinned = (id: string, pinned: boolean) =>
  guarded(() => localConversations.setPinned(id, !pinned), 'shell:session.pinFailed', 'pin-fail');

export const toggleFavorite = (id: string, favorite: boolean) =>
  guarded(() => localConversations.setFavorite(id, !favorite), 'shell:session.favoriteFailed', 'favorite-fail');

export async function toggleArchived(id: string, archived: boolean, name: string): Promise<boolean> {
  const ok = await guarded(
    () => localConversations.setArchived(id, !archived),
    'shell:session.archiveFailed',
    'archive-fail',
  );
  if (ok) {
    if (archived) showToast('ok', t('shell:session.restored', { name }));
    else showToast('ok', t('shell:session.archived', { name }), { description: t('shell:session.archivedHint') });
  }
  return ok;
}

/** Moves a conversation to another workspace; later writes and output follow it. */
export async function moveSession(id: string, workspace: { id: string; name: string }): Promise<boolean> {
  const ok = await guarded(() => localConversations.setWorkspaceId(id, workspace.id), 'shell:session.moveFailed');
  if (ok)
    showToast('ok', t('shell:session.moved', { name: workspace.name }), { description: t('shell:session.movedHint') });
  return ok;
}

function tagFailure(error: unknown, fallback: string): void {
  showToast('danger', localConversationErrorText(error, '') || t(fallback), { key: 'tag-fail' });
}

/** Adds or removes one tag of a conversation. */
export async function toggleSessionTag(id: string, tag: { id: string; name: string }, on: boolean): Promise<boolean> {
  try {
    await localConversations.setTags(id, [tag.id], on ? 'add' : 'remove');
    showToast('ok', t(on ? 'shell:session.tagged' : 'shell:session.untagged', { name: tag.name }), { key: 'tag-ok' });
    return true;
  } catch (error) {
    tagFailure(error, 'shell:session.tagFailed');
    return false;
  }
}

/** Creates a tag (or finds the one with that name) and puts it on the conversation. */
export async function createSessionTag(id: string, name: string): Promise<boolean> {
  let tag;
  try {
    tag = await localConversations.createTag(name);
  } catch (error) {
    tagFailure(error, 'shell:session.createTagFailed');
    return false;
  }
  return toggleSessionTag(id, tag, true);
}

export interface OrganizeSession {
  id: string;
  /** The name shown in the archive toasts. */
  name: string;
  pinned: boolean;
  archived: boolean;
  workspaceId: string | undefined;
  tagIds: readonly string[];
}

export interface MoveTarget {
  id: string;
  name: string;
}

/** A workspace still in use: the stored document marks an archived one with the time (`archivedAt`). */
export function workspaceInUse(workspace: { archived?: boolean; archivedAt?: number }): boolean {
  return !workspace.archived && workspace.archivedAt === undefined;
}

/** Where a conversation can move: the workspaces still in use, other than its own. */
export function moveTargets(
  workspaces: readonly {
    id: string;
    name?: string;
    roots: { path: string }[];
    archived?: boolean;
    archivedAt?: number;
  }[],
  currentId: string | undefined,
  nameOf: (workspace: { id: string; name?: string; roots: { path: string }[] }) => string,
): MoveTarget[] {
  return workspaces.filter((w) => workspaceInUse(w) && w.id !== currentId).map((w) => ({ id: w.id, name: nameOf(w) }));
}

/**
 * The organising actions every header menu offers for one conversation: pin, archive, move and
 * tag. Each answers whether the store took the change; failures have shown their toast.
 */
export function sessionOrganizeActions(session: OrganizeSession) {
  return {
    togglePin: () => togglePinned(session.id, session.pinned),
    toggleArchive: () => toggleArchived(session.id, session.archived, session.name),
    move: (target: MoveTarget) => moveSession(session.id, target),
    hasTag: (tagId: string) => session.tagIds.includes(tagId),
    toggleTag: (tag: { id: string; name: string }) =>
      toggleSessionTag(session.id, tag, !session.tagIds.includes(tag.id)),
  };
}

/**
 * What the rename box starts with: the name cut to what the box takes (`RENAME_MAX` UTF-16 units,
 * never half a character), so typing at its end is not swallowed by the box's limit.
 */
export function renameDraft(name: string): string {
  let draft = '';
  for (const char of name) {
    if (draft.length + char.length > RENAME_MAX) break;
    draft += char;
  }
  return draft;
}

/**
 * Saves the trimmed name cut to 20 characters; empty or unchanged names save nothing, and neither
 * does the untouched draft of a longer name (leaving the box must not shorten it).
 */
export async function renameSession(id: string, current: string, next: string): Promise<boolean> {
  const name = [...next.trim()].slice(0, RENAME_MAX).join('');
  if (!name || name === current || (next === renameDraft(current) && current.length > next.length)) return false;
  return guarded(() => localConversations.rename(id, name), 'shell:session.renameFailed', 'rename-fail');
}

export function deleteConfirmName(name: string): string {
  const title = name.trim() || t('shell:session.untitled');
  return [...title].slice(0, DELETE_NAME_MAX).join('');
}

/** Deletes unless a turn still runs; answers whether it was deleted. */
export async function deleteSession(
  chat: Pick<ChatServices, 'store' | 'drafts'>,
  id: string,
  busyText = 'shell:session.deleteBusy',
): Promise<boolean> {
  if (chat.store.getState().busy[id]) {
    showToast('warn', t(busyText));
    return false;
  }
  const ok = await guarded(() => localConversations.delete(id), 'shell:session.deleteFailed');
  if (!ok) return false;
  chat.store.getState().clearLocal(id);
  chat.drafts.store.clear(chat.drafts.keyOf(id));
  return true;
}

/** A file name from the conversation name: runs of other characters become one "-", at most 40. */
export function exportFileName(name: string, format: 'markdown' | 'json'): string {
  const base = (name.trim() || 'local-conversation').replace(/[^\p{L}\p{N}_-]+/gu, '-');
  return `${[...base].slice(0, 40).join('')}.${format === 'markdown' ? 'md' : 'json'}`;
}

/**
 * Writes the export into the "exports" folder of the workspace, which is one of `computer`'s (the
 * active one), and offers to open or show it.
 */
export async function exportSession(
  id: string,
  name: string,
  format: 'markdown' | 'json',
  workspace: { root: string; name: string } | null,
  computer: Pick<ActiveComputer, 'files' | 'native'>,
): Promise<void> {
  const { files, native } = computer;
  try {
    if (!workspace) throw new Error(t('shell:export.noWorkspace'));
    const text =
      format === 'markdown' ? await localConversations.exportMarkdown(id) : await localConversations.exportJson(id);
    const file = exportFileName(name, format);
    const written = await computerBridge(() => native).workspaceWriteText(workspace.root, `exports/${file}`, text);
    const full = written.path;
    const actions = [];
    if (hasInternals()) {
      actions.push({
        label: t('shell:export.open'),
        onClick: () =>
          void openPath(computer, full).catch((e) =>
            showToast('warn', messageOf(e) ?? t('shell:export.openFailed'), { key: 'export-open' }),
          ),
      });
      if (getCapabilities().canRevealInFileManager) {
        actions.push({
          label: t('shell:export.reveal'),
          onClick: () =>
            void revealInFinder(files, full).catch((e) =>
              showToast('warn', messageOf(e) ?? t('shell:export.revealFailed'), { key: 'export-open' }),
            ),
        });
      }
    }
    showToast('ok', t('shell:export.done', { format: format === 'markdown' ? 'Markdown' : 'JSON' }), {
      description: `${workspace.name || t('shell:export.workspace')}/exports/${file}`,
      actions,
    });
  } catch (error) {
    showToast('warn', messageOf(error) ?? t('shell:export.failed'));
  }
}

/**
 * The share source of a conversation: its questions and answers, masked where it is built. One
 * open in the chat is shared as the chat shows it, with its older messages read from the store.
 */
export async function conversationShareSource(chat: Pick<ChatServices, 'store'>, id: string): Promise<ShareSource> {
  const { store } = chat;
  const input = await conversationShareInput(id, {
    chat: (sessionId) => {
      const state = store.getState();
      // The screens' view of the chat store's own messages.
      const messages = state.bySession[sessionId] as ChatMessage[] | undefined;
      if (!messages) return undefined;
      const window = state.messageWindow?.[sessionId];
      return { messages, ...(window ? { window } : {}) };
    },
    conversations: localConversations,
  });
  // A conversation that is gone fails as the store words it.
  return shareSourceOf(input ?? storedShareInput(await localConversations.loadRequired(id)));
}

/** Opens the share dialog for a conversation. */
export function shareSession(chat: Pick<ChatServices, 'store'>, id: string): void {
  openShareDialog(() => conversationShareSource(chat, id));
}
