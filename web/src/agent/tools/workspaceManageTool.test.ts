import { answerActionApprovals, makeKit, ScriptedModel, toolContextOf } from '../testing/harness';
import { SessionMeta, type DocStore } from '../workspaces/sessionMeta';
import { WorkspacesStore } from '../workspaces/workspacesStore';
import { workspaceManageTool } from './workspaceManageTool';

function memory(initial: unknown = null): DocStore {
  let value = initial;
  return { load: async () => structuredClone(value), save: async (doc) => void (value = structuredClone(doc)) };
}

/** A workspaces store over memory documents; `dirs` are the directories that exist. */
function setup(options: { dirs?: string[]; approve?: boolean; running?: string[] } = {}) {
  const dirs = new Set(options.dirs ?? ['/home/u/proj', '/home/u/Proj', '/home/u/other', '/tmp/x', '/srv/data/a']);
  let clock = 1000;
  const workspaces = new WorkspacesStore({
    store: memory(),
    meta: new SessionMeta(memory()),
    conversationWorkspace: async () => undefined,
    setConversationWorkspace: async () => undefined,
    probeDir: async (path) => {
      if (!dirs.has(path)) throw new Error('ENOENT');
    },
    now: () => (clock += 1),
  });
  const sessions: { id: string; workspaceId: string; lastRunStatus: string }[] = [];
  const kit = makeKit(new ScriptedModel([]), null, {
    workspaces,
    isDirectory: async (path) => dirs.has(path),
    conversations: { list: async () => sessions } as never,
  });
  const asked = answerActionApprovals(kit, options);
  const context = toolContextOf(kit);
  return { run: (args: Record<string, unknown>) => workspaceManageTool(args, context), workspaces, asked, sessions };
}

describe('create', () => {
  test.each([
    [
      '/home/u',
      'unsafe_path',
      '/home/u is an entire home directory, which is too broad for a workspace; pick a specific project directory inside it.',
    ],
    [
      '/',
      'unsafe_path',
      "/ is a system directory and cannot be a workspace (workspaces are the sandbox's writable roots).",
    ],
    [
      '/usr/x',
      'unsafe_path',
      "/usr/x is a system directory and cannot be a workspace (workspaces are the sandbox's writable roots).",
    ],
    [
      '/tmp',
      'unsafe_path',
      "/tmp is a system directory and cannot be a workspace (workspaces are the sandbox's writable roots).",
    ],
    [
      'relative',
      'unsafe_path',
      'relative is not an absolute path. Use an absolute path (e.g. /home/you/projects/foo).',
    ],
    [
      '/srv/data/missing',
      'not_a_directory',
      '/srv/data/missing does not exist or is not a directory. **It will not be created for you**',
    ],
  ])('%s is refused (%s)', async (path, error, text) => {
    const { run, asked, workspaces } = setup();
    const result = await run({ action: 'create', path: [path] });
    expect(result).toMatchObject({ ok: false, error });
    expect(result.content.startsWith(text)).toBe(true);
    expect(asked).toEqual([]);
    expect((await workspaces.loadWorkspaces()).workspaces).toEqual([]);
  });

  test.each([['/home/u/proj'], ['/tmp/x']])('%s is created after the approval and made current', async (path) => {
    const { run, asked, workspaces } = setup();
    const result = await run({ action: 'create', path: [path] });
    expect(result).toMatchObject({ ok: true, meta: { path, roots: [path], approved: true } });
    expect(asked).toHaveLength(1);
    expect(asked[0]).toMatchObject({ kind: 'workspace', title: 'Create workspace' });
    expect(asked[0]!.detail).toContain(`Directory: ${path}\n\nThis directory will become:`);
    const doc = await workspaces.loadWorkspaces();
    expect(doc.currentId).toBe(doc.workspaces[0]!.id);
  });

  test('a declined create is an ok answer that asks not to retry', async () => {
    const { run, workspaces } = setup({ approve: false });
    expect(await run({ action: 'create', path: '/home/u/proj' })).toEqual({
      ok: true,
      content:
        'The user did not approve creating this workspace. Ask which directory they want instead of retrying with another path.',
      meta: { approved: false, path: '/home/u/proj' },
    });
    expect((await workspaces.loadWorkspaces()).workspaces).toEqual([]);
  });

  test('the same directories restore an archived workspace without asking; another letter case is another directory', async () => {
    const { run, asked, workspaces } = setup();
    const first = await workspaces.createWorkspace(['/home/u/proj', '/home/u/other'], 'Pair');
    await workspaces.createWorkspace(['/tmp/x'], 'Scratch');
    await workspaces.setWorkspaceArchived(first.id, true);
    const reused = await run({ action: 'create', path: ['/home/u/other/', '/home/u/proj'] });
    expect(reused).toEqual({
      ok: true,
      content: `"Pair" is already the workspace for this directory (id=${first.id}); restored it from the archive and made it current.`,
      meta: { workspace: 'Pair', reused: true },
    });
    expect(asked).toEqual([]);
    const doc = await workspaces.loadWorkspaces();
    expect(doc.currentId).toBe(first.id);
    expect(doc.workspaces.find((w) => w.id === first.id)?.archivedAt).toBeUndefined();

    await workspaces.createWorkspace(['/home/u/proj'], 'Lower');
    const other = await run({ action: 'create', path: ['/home/u/Proj'] });
    expect(other).toMatchObject({ ok: true, meta: { approved: true, roots: ['/home/u/Proj'] } });
    expect((await workspaces.loadWorkspaces()).workspaces).toHaveLength(4);
  });
});

describe('keeping what must stay', () => {
  test("archiving the last active workspace is refused with the store's reason", async () => {
    const { run, workspaces } = setup();
    const only = await workspaces.createWorkspace(['/home/u/proj'], 'Only');
    expect(await run({ action: 'archive', workspace_id: only.id })).toEqual({
      ok: false,
      content: 'Keep at least one workspace un-archived; this is the last active one.',
      error: 'last_workspace',
    });
  });

  test('a workspace with a running session is not archived', async () => {
    const { run, workspaces, sessions } = setup();
    const busy = await workspaces.createWorkspace(['/home/u/proj'], 'Busy');
    await workspaces.createWorkspace(['/tmp/x'], 'Other');
    sessions.push({ id: 'a', workspaceId: busy.id, lastRunStatus: 'running' });
    expect(await run({ action: 'archive', workspace_id: busy.id })).toMatchObject({
      ok: false,
      error: 'running',
      content: expect.stringMatching(/^"Busy" still has 1 running session \(/),
    });
  });

  test('the last directory of a workspace is not removed', async () => {
    const { run, workspaces } = setup();
    const w = await workspaces.createWorkspace(['/home/u/proj'], 'One');
    expect(await run({ action: 'remove_root', workspace_id: w.id, path: ['/home/u/proj'] })).toEqual({
      ok: false,
      content:
        'A workspace keeps at least one directory; to drop it entirely, remove the whole workspace with action="remove".',
      error: 'remove_root',
    });
    expect(await run({ action: 'remove_root', workspace_id: w.id, path: ['/home/u/other'] })).toMatchObject({
      ok: false,
      error: 'not_found',
    });
  });
});

test('list shows order, roots, sessions, approval mode and flags', async () => {
  const { run, workspaces, sessions } = setup();
  const a = await workspaces.createWorkspace(['/home/u/proj'], 'Proj');
  const b = await workspaces.createWorkspace(['/tmp/x', '/srv/data/a'], 'Mixed');
  await workspaces.setWorkspacePinned(b.id, true);
  sessions.push({ id: 's', workspaceId: a.id, lastRunStatus: 'done' });
  const result = await run({ action: 'list' });
  expect(result.content.split('\n')).toEqual([
    `1. Mixed · id=${b.id} · /tmp/x + /srv/data/a · 0 sessions · approval=ask (global default) · current · pinned`,
    `2. Proj · id=${a.id} · /home/u/proj · 1 session · approval=ask (global default)`,
  ]);
  expect(await run({ action: 'reorder', workspace_id: b.id, direction: 'up' })).toMatchObject({
    ok: true,
    meta: { moved: false },
  });
});

test.each([
  [
    { action: 'fly' },
    'action must be one of: list, create, switch, rename, remove, pin, unpin, reorder, archive, unarchive, add_root, remove_root',
  ],
  [{ action: 'rename' }, 'rename requires workspace_id; get the exact id from list first'],
  [{ action: 'create' }, 'create requires path: one (or a list of) **existing** absolute directory paths'],
  [{ action: 'reorder', workspace_id: 'w' }, "reorder requires direction: 'up' or 'down'"],
])('%j is refused', async (args, content) => {
  expect(await setup().run(args)).toEqual({ ok: false, content, error: 'invalid_args' });
});
