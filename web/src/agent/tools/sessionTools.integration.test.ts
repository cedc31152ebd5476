/**
 * The session tools against the real conversation store: SQLite through build/qv-cmd-host's
 * `sql_batch`, seeded the way the chat store writes conversations.
 */
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { message, row, run, toolEvent } from '../../core/conversations/testing/fixtures';
import { createLocalConversations, type LocalConversations } from '../../core/conversations/localConversations';
import { SqliteConversationRepository } from '../../core/conversations/sqliteRepository';
import { answerActionApprovals, makeKit, makeWorkspace, ScriptedModel, toolContextOf } from '../testing/harness';
import type { ToolContext } from './context';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { dirMissingReason } from '../../core/bridge/bridge';
import { runLocalAgent } from '../loop/agentLoop';
import { sessionManageTool } from './sessionManageTool';
import { sessionReadTool } from './sessionReadTool';
import type { ActionApprovalRequest } from '../approvals/actionApprovals';
import { SessionMeta, type DocStore } from '../workspaces/sessionMeta';
import { WorkspacesStore } from '../workspaces/workspacesStore';

function memory(initial: unknown = null): DocStore {
  let value = initial;
  return { load: async () => structuredClone(value), save: async (doc) => void (value = structuredClone(doc)) };
}

const NOW = Date.UTC(2026, 2, 1, 12, 0);
const DAY = 86_400_000;

if (!cmdHostAvailable) console.warn(`[session tools] skipped: ${cmdHostSkipReason}`);

describe.skipIf(!cmdHostAvailable)('session tools over the SQLite store', { timeout: 60_000 }, () => {
  let host: CmdHost;
  let repo: SqliteConversationRepository;
  let conversations: LocalConversations;
  let context: ToolContext;
  let workspaces: WorkspacesStore;
  let asked: ActionApprovalRequest[];

  beforeEach(async () => {
    host = new CmdHost();
    host.attach();
    repo = new SqliteConversationRepository();
    await repo.init();
    conversations = createLocalConversations({ chooseRepository: () => repo });
    await conversations.init();
    workspaces = new WorkspacesStore({
      store: memory(),
      meta: new SessionMeta(memory()),
      conversationWorkspace: async () => undefined,
      setConversationWorkspace: async () => undefined,
    });
    const kit = makeKit(new ScriptedModel([]), makeWorkspace(['/ws']), { conversations, workspaces, now: () => NOW });
    asked = answerActionApprovals(kit);
    context = toolContextOf(kit, 'me');
  });
  afterEach(() => host.close());

  async function seed(id: string, texts: string[], extra: Parameters<typeof row>[2] = {}) {
    await repo.putConversation(row(id, Date.UTC(2026, 0, 5, 9, 30), { title: `Title ${id}`, ...extra }));
    for (const [i, text] of texts.entries())
      await repo.putMessage(message(id, i + 1, text, { role: i % 2 === 0 ? 'user' : 'assistant' }));
  }

  describe('session_read', () => {
    test('a digest of ten messages shows #1, #2, the omission line, #9 and #10', async () => {
      await seed(
        'long',
        Array.from({ length: 10 }, (_, i) => `text ${i + 1}`),
      );
      const result = await sessionReadTool({ session_id: 'long' }, context);
      const lines = result.content.split('\n');
      expect(lines[0]).toMatch(/^"Title long" · 10 messages · updated 2026-01-0\d \d\d:\d\d [+-]\d\d:\d\d · untagged$/);
      expect(lines.slice(1, 7)).toEqual([
        'id=long',
        '#1 user: text 1',
        '#2 assistant: text 2',
        '… (6 messages omitted in the middle; read them with depth="content" plus from_sequence)',
        '#9 user: text 9',
        '#10 assistant: text 10',
      ]);
      expect(result.content.endsWith('or depth="tools" for tool calls and failures.)')).toBe(true);
      expect(result.meta).toEqual({ sessions: 1, depth: 'digest', skipped: 0 });
    });

    test('content from sequence 5 with limit 3 shows messages 5, 6 and 7', async () => {
      await seed(
        'c',
        Array.from({ length: 12 }, (_, i) => `m${i + 1}`),
      );
      const result = await sessionReadTool({ session_id: 'c', depth: 'content', from_sequence: 5, limit: 3 }, context);
      expect(result.content.split('\n').slice(2)).toEqual(['#5 user: m5', '#6 assistant: m6', '#7 user: m7']);
    });

    test('a 5000-character message among ten is cut at 2400 characters', async () => {
      const texts = Array.from({ length: 10 }, (_, i) => (i === 3 ? 'x'.repeat(5000) : `short ${i}`));
      await seed('big', texts);
      const result = await sessionReadTool({ session_id: 'big', depth: 'content' }, context);
      const line = result.content.split('\n').find((l) => l.startsWith('#4 '))!;
      expect(line).toBe(`#4 assistant: ${'x'.repeat(2400)}… (message truncated)`);
    });

    test('one unknown id is skipped; none found fails', async () => {
      await seed('known', ['hello']);
      const result = await sessionReadTool({ session_ids: ['known', 'ghost'] }, context);
      expect(result.ok).toBe(true);
      expect(result.content.endsWith('\n\n(1 nonexistent id skipped)')).toBe(true);
      expect(await sessionReadTool({ session_ids: ['ghost', 'gone'] }, context)).toEqual({
        ok: false,
        content:
          'None of these sessions were found: ghost, gone. Ids must come from session_manage search/list results.',
        error: 'not_found',
      });
    });

    test('tools depth lists commands that exited non-zero with their stderr summary', async () => {
      await seed('t', ['run the tests', 'ran them']);
      const r = run('t', 't-m2', 'run-t', 5000);
      await repo.putRun(r);
      await repo.putToolEvents([
        toolEvent(r, 1, {
          name: 'run_shell',
          args: { command: 'npm test' },
          durationMs: 2300,
          meta: { phase: 'exit_nonzero', exitCode: 2, exitSummary: '3 tests failed' },
        }),
        toolEvent(r, 2, { name: 'read_file', args: { path: 'a.ts' } }),
      ]);
      const result = await sessionReadTool({ session_id: 't', depth: 'tools' }, context);
      expect(result.content.split('\n').slice(2)).toEqual([
        'Tool calls: 2 total — run_shell: 1 (1 exited non-zero), read_file: 1',
        '',
        'Failed calls (incl. commands that exited non-zero):',
        '#1 · run_shell · → npm test · exit 2 · 2.3s · stderr: 3 tests failed',
      ]);
    });

    test.each([
      [
        {},
        'session_read requires session_id or session_ids (get ids from session_manage search/list; pass "current" for this conversation)',
      ],
      [{ session_id: 'a', depth: 'deep' }, 'depth must be one of: digest, content, tools, full'],
      [
        { session_id: 'a', depth: 'full' },
        'depth="full" requires from_sequence (it includes raw tool outputs and is expensive). Locate the relevant range with depth="digest" or "tools" first, then come back and read that range.',
      ],
      [
        { session_ids: ['a', 'b'], depth: 'content' },
        'Reading several sessions at once only supports depth="digest" (received "content"). To read one session in depth, read it alone.',
      ],
    ])('%j is refused', async (args, content) => {
      expect(await sessionReadTool(args, context)).toEqual({ ok: false, content, error: 'invalid_args' });
    });
  });

  describe('session_manage', () => {
    const manage = (args: Record<string, unknown>) => sessionManageTool(args, context);
    const stored = async (id: string) => (await repo.getConversationRow(id))!;

    test.each([
      [
        { action: 'delete' },
        'action must be one of: search, list, workspaces, pin, unpin, favorite, unfavorite, rename, move, archive, unarchive, tags, tag_create, tag_add, tag_remove, tag_merge',
      ],
      [
        { action: 'rename', session_ids: ['a', 'b'], title: 'x' },
        'rename does not support batches: giving 2 sessions the same title makes no sense, do them one at a time',
      ],
      [{ action: 'search' }, 'search requires query'],
      [
        { action: 'pin' },
        'pin requires session_id (or session_ids for a batch): pass "current" for this conversation; for any other session, find it with search first',
      ],
      [
        { action: 'move', session_id: 'a' },
        'move requires workspace_id; list the workspaces with the workspaces action first',
      ],
      [
        { action: 'tag_merge', tag_ids: ['t1'], into_tag_id: 't1' },
        'tag_merge: into_tag_id must not appear in tag_ids (a tag cannot be merged into itself)',
      ],
      [
        { action: 'pin', session_ids: Array.from({ length: 201 }, (_, i) => `s${i}`) },
        'At most 200 sessions per call (received 201). Handle this batch first, then list the next one — work in waves so the user can follow each step.',
      ],
    ])('%j is refused', async (args, content) => {
      expect(await manage(args)).toEqual({ ok: false, content, error: 'invalid_args' });
    });

    test('"current" together with its own id is one target', async () => {
      await seed('me', ['hello']);
      const result = await manage({ action: 'pin', session_ids: ['current', 'me'] });
      expect(result).toEqual({
        ok: true,
        content: 'Pinned "Title me"; it now sits at the top of its workspace.',
        meta: { session: 'Title me', pinned: true },
      });
      expect((await stored('me')).pinnedAt).toBeGreaterThan(0);
    });

    test('a search no session fully matches gives partial matches, most words first, with the missing words', async () => {
      await seed('two', ['the flaky websocket reconnect in staging']);
      await seed('one', ['a websocket question']);
      await seed('none', ['unrelated text']);
      const result = await manage({ action: 'search', query: 'websocket reconnect kubernetes' });
      expect(result.meta).toEqual({ total: 2, shown: 2, query: 'websocket reconnect kubernetes', partial: true });
      const lines = result.content.split('\n');
      expect(lines[0]).toBe(
        'No session contains all of: websocket, reconnect, kubernetes. Closest partial matches, most words matched first:',
      );
      expect(lines[1]).toMatch(/^Title two · id=two · /);
      expect(lines).toContain('  matched 2/3 words; missing: kubernetes');
      expect(lines).toContain('  matched 1/3 words; missing: reconnect, kubernetes');
      expect(lines.findIndex((l) => l.startsWith('Title one'))).toBeGreaterThan(1);
    });

    test('list hides archived sessions unless asked; older_than_days keeps the untouched ones', async () => {
      await seed('fresh', ['a'], { updatedAt: NOW - 2 * DAY });
      await seed('old', ['b'], { updatedAt: NOW - 40 * DAY });
      await seed('gone', ['c'], { updatedAt: NOW - 50 * DAY, status: 'archived' });
      const ids = (content: string) => [...content.matchAll(/id=(\w+)/g)].map((m) => m[1]);
      expect(ids((await manage({ action: 'list' })).content)).toEqual(['fresh', 'old']);
      expect(ids((await manage({ action: 'list', include_archived: true })).content)).toEqual(['fresh', 'old', 'gone']);
      expect(ids((await manage({ action: 'list', include_archived: true, older_than_days: 30 })).content)).toEqual([
        'old',
        'gone',
      ]);
    });

    test('archiving: the current running session is allowed, another running one is refused or skipped', async () => {
      await seed('me', ['mine'], { lastRunStatus: 'running' });
      await seed('busy', ['theirs'], { lastRunStatus: 'running' });
      await seed('idle', ['done']);
      expect(await manage({ action: 'archive', session_id: 'current' })).toMatchObject({
        ok: true,
        meta: { archived: true },
      });
      expect(await manage({ action: 'archive', session_id: 'busy' })).toEqual({
        ok: false,
        content:
          '"Title busy" is running in the background. Wait for it to finish (or have the user stop it) before archiving.',
        error: 'running',
      });
      const batch = await manage({ action: 'archive', session_ids: ['busy', 'idle', 'ghost'] });
      expect(batch).toMatchObject({ ok: true, meta: { requested: 3, updated: 1, skipped: 2 } });
      expect(batch.content.split('\n')).toEqual([
        'Archived 1 session: "Title idle".',
        'They can be found under the "Archived" filter; sending a new message to one of them restores it automatically.',
        'Skipped 2 sessions: "Title busy" (currently running); "ghost" (does not exist; ids must come from search/list results).',
      ]);
      expect([(await stored('idle')).status, (await stored('busy')).status]).toEqual(['archived', 'active']);
    });

    test('a running conversation moving into a looser workspace is asked; into a stricter one it is not', async () => {
      const strict = await workspaces.createWorkspace(['/home/u/strict'], 'Strict');
      const loose = await workspaces.createWorkspace(['/home/u/loose'], 'Loose');
      await workspaces.updateWorkspace(loose.id, {
        security: {
          approvalMode: 'full',
          sandbox: { mode: 'full', readScope: 'all', extraWritable: [], extraDeny: [] },
        },
      });
      await seed('me', ['mine'], { lastRunStatus: 'running', workspaceId: strict.id });
      const moved = await manage({ action: 'move', session_id: 'current', workspace_id: loose.id });
      expect(moved).toMatchObject({ ok: true, meta: { workspace: 'Loose' } });
      expect(asked).toHaveLength(1);
      expect(asked[0]).toMatchObject({ kind: 'session_move', title: 'Move a running conversation' });
      expect(asked[0]!.detail).toContain('Approval mode: ask → full');
      expect((await stored('me')).workspaceId).toBe(loose.id);
      expect((await workspaces.resolveSessionWorkspace('me'))?.id).toBe(loose.id);

      expect(await manage({ action: 'move', session_id: 'current', workspace_id: strict.id })).toMatchObject({
        ok: true,
      });
      expect(asked).toHaveLength(1);
      expect((await stored('me')).workspaceId).toBe(strict.id);
    });
  });

  test('one turn lists sessions, reads one and creates a workspace through the approval prompt', async () => {
    await seed('notes', ['how do we rotate the signing key', 'with the release script']);
    const project = join(host.home, 'projects', 'site');
    mkdirSync(project, { recursive: true });
    const model = new ScriptedModel([
      { toolCalls: [{ name: 'session_manage', args: { action: 'list' } }] },
      { toolCalls: [{ name: 'session_read', args: { session_id: 'notes' } }] },
      { toolCalls: [{ name: 'workspace_manage', args: { action: 'create', path: [project], name: 'Site' } }] },
      { text: 'Done.' },
    ]);
    // The turn's own workspace is a folder on the disk, as a turn starts only in one that exists.
    const own = join(host.home, 'ws');
    mkdirSync(own, { recursive: true });
    const kit = makeKit(model, makeWorkspace([own]), {
      conversations,
      workspaces,
      isDirectory: async (path) => !(await dirMissingReason(path)),
    });
    const asked = answerActionApprovals(kit);
    const result = await runLocalAgent({
      settings: { model: 'fake-model' },
      question: 'organise my work',
      sessionId: 'me',
      messageKey: 'msg1',
      services: kit.services,
      runtime: kit.runtime,
      onUpdate: () => undefined,
    });
    const tools = model
      .messagesOf(3)
      .filter((m) => m.role === 'tool')
      .map((m) => String(m.content));
    expect(tools[0]).toMatch(/^Title notes · id=notes · no workspace · updated /);
    expect(tools[1]).toContain('#1 user: how do we rotate the signing key');
    expect(tools[2]).toMatch(/^Created workspace "Site" \(id=\w+, .*projects\/site\) and made it current/);
    expect(asked.map((a) => `${a.kind}: ${a.title}`)).toEqual(['workspace: Create workspace']);
    expect(result.draft.process.agentTools?.map((t) => [t.name, t.status])).toEqual([
      ['session_manage', 'done'],
      ['session_read', 'done'],
      ['workspace_manage', 'done'],
    ]);
    const doc = await workspaces.loadWorkspaces();
    expect(doc.workspaces.map((w) => [w.name, w.roots[0]?.path])).toEqual([['Site', project]]);
  });
});
