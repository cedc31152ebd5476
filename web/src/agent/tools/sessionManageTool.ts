/**
 * session_manage: searches and lists the sidebar's local conversations and organises them (pin,
 * favorite, rename, move, archive, tags), singly or in batches of up to 200. It never deletes.
 * Moving the current or a running conversation into a workspace with looser approval or sandbox
 * rules asks first (kind "session_move"): otherwise the model could leave its own rules by moving
 * itself.
 */
import { t } from '../../core/i18n/i18n';
import type { ConversationRow, ConversationTag } from '../../core/conversations/types';
import type { ToolResult } from '../turn';
import type { SecuritySettings, StoredWorkspace, WorkspacesDoc } from '../workspaces/workspacesStore';
import type { SessionRepository, ToolContext } from './context';
import './managementKinds';
import { schemaActions } from './schemasManagement';
import { failResult as fail, localStamp, okResult as ok, plural, quoted as q, targetIds } from './managementText';

const ACTIONS = schemaActions('session_manage');
type Action = string;
const CONTAINER: readonly string[] = ['search', 'list', 'workspaces', 'tags'];
const TAG_ONLY: readonly string[] = ['tag_create', 'tag_merge'];
const BATCHABLE: readonly string[] = [
  'pin',
  'unpin',
  'favorite',
  'unfavorite',
  'move',
  'archive',
  'unarchive',
  'tag_add',
  'tag_remove',
];
const MAX_TARGETS = 200;
const MAX_TAGS = 8;
const DAY_MS = 86_400_000;
const ARCHIVED = q('Archived');

export interface SessionManageArgs {
  action: Action;
  query?: string;
  sessionIds: string[];
  workspaceId?: string;
  tagIds: string[];
  intoTagId?: string;
  title?: string;
  name?: string;
  color?: string;
  olderThanDays?: number;
  includeArchived: boolean;
  limit: number;
}

const text = (value: unknown) => (typeof value === 'string' && value.trim() ? value.trim() : undefined);

export function parseSessionManageArgs(
  args: Record<string, unknown>,
  currentId: string | undefined,
): SessionManageArgs | string {
  const action = text(args.action) as Action;
  if (!ACTIONS.includes(action)) return `action must be one of: ${ACTIONS.join(', ')}`;
  const given = targetIds(args.session_id, args.session_ids);
  if (given.includes('current') && !currentId)
    return 'Cannot resolve the current session id. Use search or list to find the target session and pass its id.';
  const sessionIds = [...new Set(given.map((id) => (id === 'current' ? currentId! : id)))];
  const listGiven = Array.isArray(args.session_ids) && args.session_ids.length > 0;
  if (listGiven && !BATCHABLE.includes(action)) {
    return action === 'rename'
      ? `rename does not support batches: giving ${sessionIds.length} sessions the same title makes no sense, do them one at a time`
      : `${action} does not accept session_ids`;
  }
  if (sessionIds.length > MAX_TARGETS)
    return `At most ${MAX_TARGETS} sessions per call (received ${sessionIds.length}). Handle this batch first, then list the next one — work in waves so the user can follow each step.`;
  const limitRaw = typeof args.limit === 'number' && Number.isFinite(args.limit) ? Math.floor(args.limit) : 0;
  const days = typeof args.older_than_days === 'number' && args.older_than_days > 0 ? args.older_than_days : undefined;
  const parsed: SessionManageArgs = {
    action,
    sessionIds,
    tagIds: targetIds(args.tag_id, args.tag_ids),
    includeArchived: args.include_archived === true,
    limit: limitRaw > 0 ? Math.min(limitRaw, MAX_TARGETS) : 10,
  };
  for (const [key, field] of [
    ['query', 'query'],
    ['workspace_id', 'workspaceId'],
    ['into_tag_id', 'intoTagId'],
    ['title', 'title'],
    ['name', 'name'],
    ['color', 'color'],
  ] as const) {
    const value = text(args[key]);
    if (value !== undefined) parsed[field] = value;
  }
  if (days !== undefined) parsed.olderThanDays = days;
  if (action === 'search' && !parsed.query) return 'search requires query';
  if (!CONTAINER.includes(action) && !TAG_ONLY.includes(action) && sessionIds.length === 0)
    return `${action} requires session_id (or session_ids for a batch): pass ${q('current')} for this conversation; for any other session, find it with search first`;
  if (action === 'rename' && !parsed.title) return 'rename requires title';
  if (action === 'move' && !parsed.workspaceId)
    return 'move requires workspace_id; list the workspaces with the workspaces action first';
  if (action === 'tag_create' && !parsed.name) return 'tag_create requires name (the tag name, 20 characters max)';
  if ((action === 'tag_add' || action === 'tag_remove') && parsed.tagIds.length === 0)
    return `${action} requires tag_ids (list existing tags with the tags action first; only tag_create when none fits)`;
  if (action === 'tag_merge') {
    if (parsed.tagIds.length === 0) return 'tag_merge requires tag_ids (the tags to merge away)';
    if (!parsed.intoTagId) return 'tag_merge requires into_tag_id (the tag to merge into)';
    if (parsed.tagIds.includes(parsed.intoTagId))
      return 'tag_merge: into_tag_id must not appear in tag_ids (a tag cannot be merged into itself)';
  }
  if (parsed.tagIds.length > MAX_TAGS)
    return 'At most 8 tags per call (which is also the tag limit of a single session)';
  return parsed;
}

/** Query words as the repository matches them: lower case, unique, at most 8. */
const queryWords = (query: string) => [...new Set(query.toLowerCase().split(/\s+/).filter(Boolean))].slice(0, 8);

interface Lookup {
  doc: WorkspacesDoc | null;
  tags: Map<string, ConversationTag>;
  currentId: string;
}

function sessionLine(row: ConversationRow, lookup: Lookup, snippet?: { role: string; text: string }): string {
  const workspace = row.workspaceId
    ? (lookup.doc?.workspaces.find((w) => w.id === row.workspaceId)?.name ?? 'unknown workspace')
    : 'no workspace';
  const tagNames = row.tagIds.map((id) => lookup.tags.get(id)?.name).filter(Boolean);
  const parts = [
    row.title,
    `id=${row.id}`,
    workspace,
    `updated ${localStamp(row.updatedAt)}`,
    ...(row.id === lookup.currentId ? ['← current conversation'] : []),
    ...(row.pinnedAt !== undefined ? ['pinned'] : []),
    ...(row.favorite ? ['favorite'] : []),
    ...(row.status === 'archived' ? ['archived'] : []),
    ...(row.lastRunStatus === 'interrupted' ? ['last run interrupted'] : []),
    ...(tagNames.length ? [`tags: ${tagNames.join('/')}`] : []),
  ];
  const line = parts.join(' · ');
  return snippet ? `${line}\n  match (${snippet.role === 'user' ? 'user' : 'assistant'}): ${snippet.text}` : line;
}

function quotedTitleList(titles: string[]): string {
  const shown = titles.slice(0, 6).map(q).join(', ');
  return titles.length > 6 ? `${shown} and ${titles.length - 6} more` : shown;
}

const APPROVAL_RANK = { ask: 0, auto: 1, full: 2 } as const;
const SANDBOX_RANK = { readOnly: 0, workspace: 1, full: 2 } as const;
const READ_RANK = { workspaceAndSystem: 0, all: 1 } as const;

/** Whether the target's effective rules let a run do more than the source's. */
export function looserSecurity(from: SecuritySettings, to: SecuritySettings): boolean {
  return (
    APPROVAL_RANK[to.approvalMode] > APPROVAL_RANK[from.approvalMode] ||
    SANDBOX_RANK[to.sandbox.mode] > SANDBOX_RANK[from.sandbox.mode] ||
    READ_RANK[to.sandbox.readScope] > READ_RANK[from.sandbox.readScope] ||
    to.sandbox.extraWritable.some((p) => !from.sandbox.extraWritable.includes(p))
  );
}

class SessionManager {
  constructor(
    private readonly repo: SessionRepository,
    private readonly context: ToolContext,
    private readonly args: SessionManageArgs,
    private readonly lookup: Lookup,
    private readonly rows: ConversationRow[],
  ) {}

  private byId(id: string) {
    return this.rows.find((r) => r.id === id);
  }

  private isRunningElsewhere(row: ConversationRow) {
    return row.lastRunStatus === 'running' && row.id !== this.lookup.currentId;
  }

  private workspace(id: string): StoredWorkspace | undefined {
    return this.lookup.doc?.workspaces.find((w) => w.id === id);
  }

  private missingWorkspace(): ToolResult {
    return fail(
      `No workspace with id ${this.args.workspaceId}. List the workspaces with the workspaces action first.`,
      'not_found',
    );
  }

  private tagName = (id: string) => q(this.lookup.tags.get(id)?.name ?? id);

  workspaces(): ToolResult {
    const list = this.lookup.doc?.workspaces ?? [];
    if (list.length === 0) return ok('No workspaces yet.', { total: 0 });
    const lines = list.map((w) =>
      [
        w.name,
        `id=${w.id}`,
        w.roots.map((r) => r.path).join(' + '),
        plural(this.rows.filter((r) => r.workspaceId === w.id).length, 'session'),
        ...(w.id === this.lookup.doc?.currentId ? ['current'] : []),
        ...(w.pinnedAt !== undefined ? ['pinned'] : []),
      ].join(' · '),
    );
    return ok(lines.join('\n'), { total: list.length, current: this.lookup.doc?.currentId });
  }

  tags(): ToolResult {
    const tags = [...this.lookup.tags.values()];
    if (tags.length === 0)
      return ok(
        'No tags yet. To categorize sessions, create a tag with tag_create (name required, 20 characters max), then attach it with tag_add. Tags span workspaces, so which workspace a session belongs to does not matter.',
        { total: 0 },
      );
    const lines = tags.map((tag) =>
      [tag.name, `id=${tag.id}`, plural(this.rows.filter((r) => r.tagIds.includes(tag.id)).length, 'session')].join(
        ' · ',
      ),
    );
    return ok(lines.join('\n'), { total: tags.length });
  }

  async tagCreate(): Promise<ToolResult> {
    const before = new Set(this.lookup.tags.keys());
    const tag = await this.repo.createTag(this.args.name!, this.args.color);
    const reused = before.has(tag.id);
    return ok(
      reused
        ? `Tag ${q(tag.name)} already exists (id=${tag.id}); use it as is — nothing new was created. Attach it with tag_add next.`
        : `Created tag ${q(tag.name)} (id=${tag.id}). Attach it to sessions with tag_add next (session_ids supported for batches).`,
      { tag: tag.name, tagId: tag.id, reused },
    );
  }

  async tagMerge(): Promise<ToolResult> {
    const into = this.lookup.tags.get(this.args.intoTagId!);
    if (!into)
      return fail(`No tag with id ${this.args.intoTagId}. List the tags with the tags action first.`, 'not_found');
    const merged: string[] = [];
    let carried = 0;
    for (const id of this.args.tagIds) {
      const tag = this.lookup.tags.get(id);
      if (!tag) continue;
      carried += await this.repo.mergeTags(id, into.id);
      merged.push(tag.name);
    }
    if (merged.length === 0)
      return fail('None of tag_ids is an existing tag. List the tags with the tags action first.', 'not_found');
    return ok(
      `Merged ${merged.map(q).join(', ')} into ${q(into.name)}, affecting ${plural(carried, 'session')}; the merged-away tags were deleted.`,
      { into: into.name, merged, carried },
    );
  }

  private filtered(candidates: ConversationRow[]): ConversationRow[] {
    return candidates.filter(
      (row) =>
        (!this.args.workspaceId || row.workspaceId === this.args.workspaceId) &&
        this.args.tagIds.every((id) => row.tagIds.includes(id)),
    );
  }

  private async snippets(ids: string[], query: string) {
    const found = await this.repo.searchSnippets(query, ids).catch(() => []);
    return new Map(found.map((s) => [s.conversationId, s]));
  }

  async searchOrList(): Promise<ToolResult> {
    const { action, query, limit } = this.args;
    let note = '';
    let results: ConversationRow[];
    if (action === 'search') {
      const matched = this.filtered(await this.repo.search(query!));
      if (matched.some((r) => r.id === this.lookup.currentId))
        note = `\n(The current conversation also matches and is left out; address it with session_id=${q('current')}.)`;
      results = matched.filter((r) => r.id !== this.lookup.currentId);
      if (results.length === 0 && queryWords(query!).length >= 2) {
        const partial = await this.partialSearch(query!, note);
        if (partial) return partial;
      }
    } else {
      results = this.filtered(this.rows).filter((r) => this.args.includeArchived || r.status !== 'archived');
      if (this.args.olderThanDays !== undefined) {
        const cutoff = this.context.services.now() - this.args.olderThanDays * DAY_MS;
        results = results.filter((r) => r.updatedAt < cutoff);
      }
      results.sort((a, b) => b.updatedAt - a.updatedAt);
    }
    if (results.length === 0) {
      const content =
        action === 'search'
          ? `No session matches ${queryWords(query!).length > 1 ? 'any of the words in ' : ''}${q(query!)}. Retry with a more specific technical term instead of a vague description like ${q('that thing we discussed')}.${note}`
          : 'No local sessions yet.';
      return ok(content, { total: 0, query });
    }
    const shown = results.slice(0, limit);
    const snippets =
      action === 'search'
        ? await this.snippets(
            shown.map((r) => r.id),
            query!,
          )
        : new Map();
    const lines = shown.map((row) => sessionLine(row, this.lookup, snippets.get(row.id)));
    const more = results.length > shown.length ? `\n(${results.length - shown.length} more not shown)` : '';
    return ok(lines.join('\n') + more + note, { total: results.length, shown: shown.length, query });
  }

  private async partialSearch(query: string, note: string): Promise<ToolResult | null> {
    const words = queryWords(query);
    const matchedWords = new Map<string, string[]>();
    const rows = new Map<string, ConversationRow>();
    for (const word of words) {
      for (const row of this.filtered(await this.repo.search(word))) {
        if (row.id === this.lookup.currentId) continue;
        rows.set(row.id, row);
        matchedWords.set(row.id, [...(matchedWords.get(row.id) ?? []), word]);
      }
    }
    if (rows.size === 0) return null;
    const ordered = [...rows.values()].sort((a, b) => matchedWords.get(b.id)!.length - matchedWords.get(a.id)!.length);
    const shown = ordered.slice(0, this.args.limit);
    const lines: string[] = [];
    for (const row of shown) {
      const hit = matchedWords.get(row.id)!;
      const snippet = (await this.snippets([row.id], hit.join(' '))).get(row.id);
      const missing = words.filter((w) => !hit.includes(w));
      lines.push(
        `${sessionLine(row, this.lookup, snippet)}\n  matched ${hit.length}/${words.length} words; missing: ${missing.join(', ')}`,
      );
    }
    const more = ordered.length > shown.length ? `\n(${ordered.length - shown.length} more not shown)` : '';
    return ok(
      `No session contains all of: ${words.join(', ')}. Closest partial matches, most words matched first:\n${lines.join('\n')}${more}${note}\n\nConfirm from the snippets that it is the right conversation before acting; if none fits, drop the words that describe the request loosely and keep the ones likely to appear verbatim.`,
      { total: ordered.length, shown: shown.length, query, partial: true },
    );
  }

  /** Asks before the current or a running conversation moves into a workspace with looser rules. */
  private async moveAllowed(rows: ConversationRow[], target: StoredWorkspace): Promise<boolean> {
    const doc = this.lookup.doc;
    if (!doc) return true;
    const effective = (w: StoredWorkspace | undefined) => w?.security ?? doc.defaults;
    const to = effective(target);
    const guarded = rows.filter(
      (row) =>
        (row.id === this.lookup.currentId || row.lastRunStatus === 'running') &&
        row.workspaceId !== target.id &&
        looserSecurity(effective(row.workspaceId ? this.workspace(row.workspaceId) : undefined), to),
    );
    if (guarded.length === 0) return true;
    const first = guarded[0]!;
    const from = effective(first.workspaceId ? this.workspace(first.workspaceId) : undefined);
    return this.context.services.approvals.actions.request(
      {
        kind: 'session_move',
        sessionId: this.context.sessionId,
        toolId: this.context.toolId ?? '',
        title: t('approval:action.sessionMove.title'),
        consequence: t('approval:action.sessionMove.consequence', { title: first.title, workspace: target.name }),
        detail: [
          ...guarded.map((row) => `Conversation: ${row.title} (id=${row.id})`),
          `Target workspace: ${target.name}`,
          '',
          `Approval mode: ${from.approvalMode} → ${to.approvalMode}`,
          `Sandbox: ${from.sandbox.mode} → ${to.sandbox.mode}`,
          `Read scope: ${from.sandbox.readScope} → ${to.sandbox.readScope}`,
        ].join('\n'),
      },
      this.context.signal,
      this.context.hookApproval,
    );
  }

  private declinedMove(): ToolResult {
    return ok(
      'The user did not approve moving a running conversation into a workspace with looser rules. Do not retry; ask the user how to proceed.',
      { approved: false },
    );
  }

  private async rebind(ids: string[], workspaceId: string) {
    await this.context.services.workspaces?.noteSessionsMoved(ids, workspaceId).catch(() => undefined);
  }

  async single(id: string): Promise<ToolResult> {
    const row = this.byId(id);
    if (!row)
      return fail(
        `No local session with id ${id}. Get the exact id from search first; do not make one up.`,
        'not_found',
      );
    const T = q(row.title);
    const session = row.title;
    switch (this.args.action) {
      case 'pin':
      case 'unpin': {
        const pinned = this.args.action === 'pin';
        await this.repo.setPinned(id, pinned);
        return ok(
          pinned
            ? `Pinned ${T}; it now sits at the top of its workspace.`
            : `Unpinned ${T}; it is back in its normal position in its workspace.`,
          { session, pinned },
        );
      }
      case 'favorite':
      case 'unfavorite': {
        const favorite = this.args.action === 'favorite';
        await this.repo.setFavorite(id, favorite);
        return ok(favorite ? `Added ${T} to favorites.` : `Removed ${T} from favorites.`, { session, favorite });
      }
      case 'rename':
        await this.repo.rename(id, this.args.title!);
        return ok(`Renamed ${T} to ${q(this.args.title!)}.`, { session: this.args.title, previous: row.title });
      case 'move': {
        const target = this.workspace(this.args.workspaceId!);
        if (!target) return this.missingWorkspace();
        if (!(await this.moveAllowed([row], target))) return this.declinedMove();
        await this.repo.setWorkspaceId(id, target.id);
        await this.rebind([id], target.id);
        return ok(
          `Moved ${T} to workspace ${q(target.name)}. Note: from now on this session's writable scope and output location follow the new workspace; files already produced stay where they are.`,
          { session, workspace: target.name },
        );
      }
      case 'archive':
        if (row.status === 'archived') return ok(`${T} is already archived.`);
        if (this.isRunningElsewhere(row))
          return fail(
            `${T} is running in the background. Wait for it to finish (or have the user stop it) before archiving.`,
            'running',
          );
        await this.repo.setArchived(id, true);
        return ok(
          `Archived ${T}: it is out of the sidebar's default view, but its messages and outputs are kept. It can be found under the ${ARCHIVED} filter; sending a new message to it restores it automatically.`,
          { session, archived: true },
        );
      case 'unarchive':
        if (row.status !== 'archived') return ok(`${T} is not archived; nothing to restore.`);
        await this.repo.setArchived(id, false);
        return ok(`Restored ${T}; it is back at its original position in the sidebar.`);
      case 'tag_add':
      case 'tag_remove':
        return this.singleTags(row);
    }
    return fail(`Unsupported action: ${this.args.action}`);
  }

  private async singleTags(row: ConversationRow): Promise<ToolResult> {
    const T = q(row.title);
    const adding = this.args.action === 'tag_add';
    const known = this.args.tagIds.filter((id) => this.lookup.tags.has(id));
    const unknown = this.args.tagIds.filter((id) => !this.lookup.tags.has(id));
    if (known.length === 0)
      return fail(
        `None of tag_ids is an existing tag (${unknown.join(', ')}). List the tags with the tags action first; only tag_create when none fits.`,
        'not_found',
      );
    const changing = known.filter((id) => row.tagIds.includes(id) !== adding);
    if (changing.length === 0)
      return ok(
        `${T} ${adding ? 'already has' : 'does not have'} ${known.map(this.tagName).join(', ')}; nothing changed.`,
        { session: row.title, changed: 0 },
      );
    try {
      await this.repo.setTags(row.id, changing, adding ? 'add' : 'remove');
    } catch (error) {
      return fail(error instanceof Error && error.message ? error.message : 'Failed to update tags', 'tag_limit');
    }
    const names = changing.map(this.tagName).join(', ');
    const skipped = unknown.length ? ` (${plural(unknown.length, 'nonexistent id')} skipped)` : '';
    return ok(`${adding ? `Tagged ${T} with ${names}` : `Removed ${names} from ${T}`}${skipped}.`, {
      session: row.title,
      changed: changing.length,
      skipped: unknown.length,
    });
  }

  async batch(ids: string[]): Promise<ToolResult> {
    const { action } = this.args;
    const skipped: { id: string; title: string; reason: string }[] = [];
    const present: ConversationRow[] = [];
    for (const id of ids) {
      const row = this.byId(id);
      if (!row) skipped.push({ id, title: id, reason: 'does not exist; ids must come from search/list results' });
      else if (action === 'archive' && this.isRunningElsewhere(row))
        skipped.push({ id, title: row.title, reason: 'currently running' });
      else present.push(row);
    }
    let operation: Parameters<SessionRepository['updateMany']>[1];
    let verb: (count: string) => string;
    let extra = '';
    switch (action) {
      case 'pin':
      case 'unpin':
        operation = { kind: 'pinned', pinned: action === 'pin' };
        verb = (n) => `${action === 'pin' ? 'Pinned' : 'Unpinned'} ${n}`;
        break;
      case 'favorite':
      case 'unfavorite':
        operation = { kind: 'favorite', favorite: action === 'favorite' };
        verb = (n) => (action === 'favorite' ? `Added ${n} to favorites` : `Removed ${n} from favorites`);
        break;
      case 'archive':
      case 'unarchive':
        operation = { kind: 'archived', archived: action === 'archive' };
        verb = (n) => `${action === 'archive' ? 'Archived' : 'Restored'} ${n}`;
        if (action === 'archive')
          extra = `They can be found under the ${ARCHIVED} filter; sending a new message to one of them restores it automatically.`;
        break;
      case 'move': {
        const target = this.workspace(this.args.workspaceId!);
        if (!target) return this.missingWorkspace();
        if (!(await this.moveAllowed(present, target))) return this.declinedMove();
        operation = { kind: 'workspace', workspaceId: target.id };
        verb = (n) => `Moved ${n} to ${q(target.name)}`;
        extra =
          "From now on these sessions' writable scope and output location follow the new workspace; files already produced stay where they are.";
        break;
      }
      case 'tag_add':
      case 'tag_remove': {
        const known = this.args.tagIds.filter((id) => this.lookup.tags.has(id));
        if (known.length === 0)
          return fail(
            'None of tag_ids is an existing tag. List the tags with the tags action first (only tag_create when none fits).',
            'not_found',
          );
        const names = known.map(this.tagName).join(', ');
        operation = { kind: 'tag', op: action === 'tag_add' ? 'add' : 'remove', tagIds: known };
        verb = (n) => (action === 'tag_add' ? `Tagged ${n} with ${names}` : `Removed ${names} from ${n}`);
        break;
      }
      default:
        return fail(`${action} does not support batches`);
    }
    const result = present.length
      ? await this.repo.updateMany(
          present.map((r) => r.id),
          operation,
        )
      : null;
    for (const s of result?.skipped ?? [])
      skipped.push({ id: s.id, title: this.byId(s.id)?.title ?? s.id, reason: s.reason });
    const updated = result?.updated ?? [];
    if (operation.kind === 'workspace' && updated.length)
      await this.rebind(
        updated.map((r) => r.id),
        operation.workspaceId,
      );
    const lines: string[] = [];
    if (updated.length) {
      lines.push(`${verb(plural(updated.length, 'session'))}: ${quotedTitleList(updated.map((r) => r.title))}.`);
      if (extra) lines.push(extra);
    }
    if (skipped.length) {
      const groups = new Map<string, string[]>();
      for (const s of skipped) groups.set(s.reason, [...(groups.get(s.reason) ?? []), s.title]);
      lines.push(
        `Skipped ${plural(skipped.length, 'session')}: ${[...groups.entries()].map(([reason, titles]) => `${quotedTitleList(titles)} (${reason})`).join('; ')}.`,
      );
    }
    const meta = { requested: ids.length, updated: updated.length, skipped: skipped.length };
    if (updated.length) return ok(lines.join('\n'), meta);
    return fail(lines.length ? lines.join('\n') : 'Nothing was changed.', 'nothing_updated', meta);
  }
}

export async function sessionManageTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const parsed = parseSessionManageArgs(args, context.sessionId || undefined);
  if (typeof parsed === 'string') return fail(parsed);
  const repo = context.services.conversations;
  if (!repo) return fail('Conversations cannot be organised in this environment.', 'unsupported');
  const [rows, tags, doc] = await Promise.all([
    repo.list(),
    repo.listTags(),
    context.services.workspaces?.loadWorkspaces().catch(() => null) ?? Promise.resolve(null),
  ]);
  const lookup: Lookup = { doc, tags: new Map(tags.map((tag) => [tag.id, tag])), currentId: context.sessionId };
  const manager = new SessionManager(repo, context, parsed, lookup, rows);
  switch (parsed.action) {
    case 'workspaces':
      return manager.workspaces();
    case 'tags':
      return manager.tags();
    case 'tag_create':
      return manager.tagCreate();
    case 'tag_merge':
      return manager.tagMerge();
    case 'search':
    case 'list':
      return manager.searchOrList();
  }
  return parsed.sessionIds.length > 1 ? manager.batch(parsed.sessionIds) : manager.single(parsed.sessionIds[0]!);
}
