/**
 * The local conversation store with its edits: attributes, tags, bulk changes, import and
 * export. `localConversations` is the page's one instance.
 */
import { exportDocument, exportMarkdownText } from './conversationExport';
import { conversationErrors, MAX_TAGS_PER_SESSION } from './localConversationError';
import { LocalConversationStore, type LocalConversationStoreOptions } from './localConversationStore';
import { messageText, sameModelBinding } from './rules';
import { normalizeTitle, titleFromMessage } from './sessionTitles';
import { defaultTagName, normalizeTagName, randomId, tagSlug } from './tagNames';
import type { ConversationBundle, ConversationRow, ConversationTag, ModelBinding, TagLink } from './types';

export type BulkOperation =
  | { kind: 'tag'; op: 'add' | 'remove'; tagIds: string[] }
  | { kind: 'archived'; archived: boolean }
  | { kind: 'favorite'; favorite: boolean }
  | { kind: 'pinned'; pinned: boolean }
  | { kind: 'workspace'; workspaceId: string };

export interface BulkResult {
  updated: ConversationRow[];
  skipped: { id: string; reason: string }[];
}

export interface ImportResult {
  imported: string[];
  failed: { title: string; error: string }[];
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class LocalConversations extends LocalConversationStore {
  private async requiredRow(id: string): Promise<ConversationRow> {
    const row = await (await this.repo()).getConversationRow(id);
    if (!row) throw conversationErrors.sessionNotFound();
    return row;
  }

  private async writeRow(row: ConversationRow): Promise<void> {
    await (await this.repo()).putConversation(row);
    await this.refreshIndex();
  }

  // --- Attributes ---------------------------------------------------------------------------

  async rename(id: string, title: string): Promise<void> {
    const row = await this.requiredRow(id);
    await this.writeRow({ ...row, title: normalizeTitle(title), updatedAt: this.now() });
  }

  async setFavorite(id: string, favorite: boolean): Promise<void> {
    await this.writeRow({ ...(await this.requiredRow(id)), favorite });
  }

  async setPinned(id: string, pinned: boolean): Promise<void> {
    const { pinnedAt: _old, ...row } = await this.requiredRow(id);
    await this.writeRow(pinned ? { ...row, pinnedAt: this.now() } : row);
  }

  async setArchived(id: string, archived: boolean): Promise<void> {
    const row = await this.requiredRow(id);
    await this.writeRow({ ...row, status: archived ? 'archived' : 'active' });
    if (archived) this.fireSessionEnd(id, 'archive', row.workspaceId);
  }

  async setWorkspaceId(id: string, workspaceId: string): Promise<void> {
    const row = await (await this.repo()).getConversationRow(id);
    if (!row || row.workspaceId === workspaceId) return;
    await this.writeRow({ ...row, workspaceId });
  }

  async backfillWorkspaceId(workspaceId: string): Promise<{ filled: number; importedIds: Set<string> }> {
    // Asked of the repository, not the index: rows written behind this store are found too. Only
    // the rows to fill and the imported ids are read, never the whole list.
    const repo = await this.repo();
    const importedIds = new Set(await repo.listImportedConversationIds());
    let filled = 0;
    for (const row of await repo.listUnownedConversations()) {
      await repo.putConversation({ ...row, workspaceId });
      filled += 1;
    }
    if (filled > 0) await this.refreshIndex();
    return { filled, importedIds };
  }

  async setModelBinding(id: string, binding: Omit<ModelBinding, 'at'>): Promise<boolean> {
    const row = await (await this.repo()).getConversationRow(id);
    if (!row) return false;
    if (sameModelBinding(binding, row.modelBinding)) return true;
    await this.writeRow({ ...row, modelBinding: { ...binding, at: this.now() } });
    return true;
  }

  async setAgentSnapshot(id: string, agentSnapshot: unknown): Promise<void> {
    const row = await this.requiredRow(id);
    await this.writeRow({ ...row, agentSnapshot, updatedAt: this.now() });
  }

  // --- Bulk ---------------------------------------------------------------------------------

  async updateMany(ids: string[], operation: BulkOperation): Promise<BulkResult> {
    const repo = await this.repo();
    if (operation.kind === 'tag') await this.requireTags(operation.tagIds);
    const updated: ConversationRow[] = [];
    const skipped: BulkResult['skipped'] = [];
    const adds: TagLink[] = [];
    const removals: TagLink[] = [];
    for (const id of ids) {
      const row = await repo.getConversationRow(id);
      if (!row) {
        skipped.push({ id, reason: 'Session not found' });
        continue;
      }
      if (operation.kind === 'tag') {
        if (operation.op === 'add') {
          const union = [...new Set([...row.tagIds, ...operation.tagIds])];
          if (union.length > MAX_TAGS_PER_SESSION) {
            skipped.push({ id, reason: `Would exceed the limit of ${MAX_TAGS_PER_SESSION} tags per session` });
            continue;
          }
          adds.push(...operation.tagIds.map((tagId) => ({ conversationId: id, tagId })));
          updated.push({ ...row, tagIds: union });
        } else {
          removals.push(...operation.tagIds.map((tagId) => ({ conversationId: id, tagId })));
          updated.push({ ...row, tagIds: row.tagIds.filter((tagId) => !operation.tagIds.includes(tagId)) });
        }
        continue;
      }
      let next: ConversationRow;
      if (operation.kind === 'archived') next = { ...row, status: operation.archived ? 'archived' : 'active' };
      else if (operation.kind === 'favorite') next = { ...row, favorite: operation.favorite };
      else if (operation.kind === 'workspace') next = { ...row, workspaceId: operation.workspaceId };
      else {
        const { pinnedAt: _old, ...rest } = row;
        next = operation.pinned ? { ...rest, pinnedAt: this.now() } : rest;
      }
      await repo.putConversation(next);
      updated.push(next);
    }
    if (adds.length > 0) await repo.addTagLinks(adds);
    if (removals.length > 0) await repo.removeTagLinks(removals);
    if (updated.length > 0) await this.refreshIndex();
    return { updated, skipped };
  }

  // --- Tags ---------------------------------------------------------------------------------

  async listTags(): Promise<ConversationTag[]> {
    return (await this.repo()).listTags();
  }

  private async requireTags(tagIds: string[]): Promise<void> {
    const known = new Set((await (await this.repo()).listTags()).map((tag) => tag.id));
    const missing = tagIds.filter((id) => !known.has(id));
    if (missing.length > 0) throw conversationErrors.tagsNotFound(missing);
  }

  async createTag(name: string, color?: string): Promise<ConversationTag> {
    const repo = await this.repo();
    const normalized = normalizeTagName(name) || defaultTagName();
    const slug = tagSlug(normalized);
    const tags = await repo.listTags();
    const existing = tags.find((tag) => tag.slug === slug);
    if (existing) return existing;
    const now = this.now();
    const tag: ConversationTag = {
      id: randomId(),
      name: normalized,
      slug,
      sortIndex: tags.length === 0 ? 0 : Math.max(...tags.map((t) => t.sortIndex)) + 1,
      createdAt: now,
      updatedAt: now,
    };
    if (color !== undefined) tag.color = color;
    await repo.putTag(tag);
    await this.refreshIndex();
    return tag;
  }

  async renameTag(id: string, name: string, color?: string): Promise<void> {
    const repo = await this.repo();
    const tags = await repo.listTags();
    const tag = tags.find((t) => t.id === id);
    if (!tag) throw conversationErrors.tagNotFound();
    const normalized = normalizeTagName(name);
    if (!normalized) return;
    const slug = tagSlug(normalized);
    if (tags.some((t) => t.slug === slug && t.id !== id)) throw conversationErrors.tagNameTaken(normalized);
    if (normalized === tag.name && color === tag.color) return;
    const { color: _old, ...rest } = tag;
    const next: ConversationTag = { ...rest, name: normalized, slug, updatedAt: this.now() };
    if (color !== undefined) next.color = color;
    await repo.putTag(next);
    await this.refreshIndex();
  }

  async deleteTag(id: string): Promise<void> {
    await (await this.repo()).deleteTag(id);
    await this.refreshIndex();
  }

  async mergeTags(sourceId: string, targetId: string): Promise<number> {
    if (sourceId === targetId) return 0;
    const repo = await this.repo();
    const tags = await repo.listTags();
    if (!tags.some((t) => t.id === sourceId)) throw conversationErrors.mergeSourceMissing();
    if (!tags.some((t) => t.id === targetId)) throw conversationErrors.mergeTargetMissing();
    const carriers = (await repo.listConversations()).filter((row) => row.tagIds.includes(sourceId));
    const links = carriers
      .filter((row) => !row.tagIds.includes(targetId))
      .map((row) => ({ conversationId: row.id, tagId: targetId }));
    if (links.length > 0) await repo.addTagLinks(links);
    await repo.deleteTag(sourceId);
    await this.refreshIndex();
    return carriers.length;
  }

  async setTags(id: string, tagIds: string[], mode: 'add' | string): Promise<void> {
    const repo = await this.repo();
    const row = await this.requiredRow(id);
    await this.requireTags(tagIds);
    const links = tagIds.map((tagId) => ({ conversationId: id, tagId }));
    if (mode === 'add') {
      if (new Set([...row.tagIds, ...tagIds]).size > MAX_TAGS_PER_SESSION) throw conversationErrors.tooManyTags();
      await repo.addTagLinks(links);
    } else {
      await repo.removeTagLinks(links);
    }
    await this.refreshIndex();
  }

  // --- Import and export --------------------------------------------------------------------

  async importBundles(
    bundles: ConversationBundle[],
    onProgress?: (done: number, total: number) => void,
  ): Promise<ImportResult> {
    const repo = await this.repo();
    const result: ImportResult = { imported: [], failed: [] };
    for (const [index, bundle] of bundles.entries()) {
      try {
        // Whole or nothing: a half-written bundle would hold its origin key and block a re-import.
        await repo.importBundle(bundle);
        result.imported.push(bundle.conversation.id);
      } catch (error) {
        result.failed.push({ title: bundle.conversation.title, error: errorText(error) });
      }
      onProgress?.(index + 1, bundles.length);
    }
    if (result.imported.length > 0) await this.refreshIndex();
    return result;
  }

  async importedOriginKeys(): Promise<Set<string>> {
    const rows = await (await this.repo()).listConversations();
    return new Set(rows.filter((row) => row.origin && row.originId).map((row) => `${row.origin}:${row.originId}`));
  }

  async exportJson(id: string): Promise<string> {
    return exportDocument(await this.loadRequired(id), this.now());
  }

  async exportMarkdown(id: string): Promise<string> {
    return exportMarkdownText(await this.loadRequired(id));
  }

  /** Titles made from a raw file reference ("@src/a.ts fix") get the readable form. */
  protected override async repairRefTitles(): Promise<void> {
    const repo = await this.repo();
    const repaired: ConversationRow[] = [];
    for (const row of this.snapshot()) {
      if (!row.title.startsWith('@')) continue;
      const bundle = await repo.getConversation(row.id, { tailMessages: 2, beforeSequence: 2 });
      const user = bundle?.messages.find((m) => m.role === 'user');
      if (!user) continue;
      const raw = messageText(user.content);
      if (row.title !== normalizeTitle(raw)) continue;
      const title = titleFromMessage(raw);
      if (title === row.title) continue;
      const current = await repo.getConversationRow(row.id);
      if (!current || current.title !== row.title) continue;
      const next = { ...current, title };
      await repo.putConversation(next);
      repaired.push(next);
    }
    if (repaired.length > 0) this.applyIndexDelta({ upserts: repaired });
  }
}

export function createLocalConversations(options?: LocalConversationStoreOptions): LocalConversations {
  return new LocalConversations(options);
}

export const localConversations = new LocalConversations();
