/** The composition root's own wiring: where its documents go and how the approval queues reach the stores. */
import type { DocStore } from '../agent/workspaces/sessionMeta';
import { createLocalConversations } from '../core/conversations/localConversations';
import { MemoryConversationRepository } from '../core/conversations/memoryRepository';
import { uiStore } from '../core/settings/uiStore';
import { createAppServices, type AppServicesOptions, type DocStoreFactory } from './appServices';
import { formatMachineText } from './machineText';
import { FakeShell } from '../../test/fakeShell';
import { testModelLayer } from '../model/catalog/testing/testCatalog';
import { testAccount } from '../model/service/testing/testAccount';
import { PageMemoryStorage } from '../core/boot/persistence';

function memoryDocs(initial: Record<string, unknown> = {}) {
  const files = new Map<string, unknown>(Object.entries(initial));
  const saves: string[] = [];
  const factory: DocStoreFactory = (file, key) => {
    const name = `${file}#${key}`;
    const store: DocStore = {
      load: async () => structuredClone(files.get(name)),
      save: async (doc) => {
        files.set(name, structuredClone(doc));
        saves.push(name);
      },
    };
    return store;
  };
  return { factory, files, saves };
}

function build(initial: Record<string, unknown> = {}, options: Pick<AppServicesOptions, 'agentCode'> = {}) {
  const docs = memoryDocs(initial);
  const app = createAppServices(
    testModelLayer(),
    {
      conversations: createLocalConversations({ chooseRepository: () => new MemoryConversationRepository() }),
      docStore: docs.factory,
      ...testAccount(),
      ...options,
    },
    () => undefined,
    new PageMemoryStorage(),
  );
  return { app, docs };
}

describe('page services', () => {
  test("the agent's code is fetched on the first need, once for concurrent callers, and again after a failed fetch", async () => {
    const fetches: Array<'fail' | 'ok'> = ['fail', 'ok'];
    const agentCode = vi.fn(async () => {
      if (fetches.shift() === 'fail') throw new Error('Failed to fetch dynamically imported module');
      return import('./localAgent');
    });
    const { app } = build({}, { agentCode });
    await app.ready;
    // The screens' stores exist without it.
    expect(app.chat.useChatStore.getState().bySession).toEqual({});
    expect(agentCode).not.toHaveBeenCalled();

    const failed = [app.localAgent(), app.localAgent()];
    for (const call of failed) await expect(call).rejects.toThrow('Failed to fetch dynamically imported module');
    expect(agentCode).toHaveBeenCalledTimes(1);

    const [a, b] = await Promise.all([app.localAgent(), app.localAgent()]);
    expect(a).toBe(b);
    expect(agentCode).toHaveBeenCalledTimes(2);
    // Built over the page's own queues: what the screens show is what the agent reads.
    expect(a.runtime.interjections).toBe(app.runtime.interjections);
    expect(a.runtime.toolGroups).toBe(app.toolGroups);
    expect(a.services.approvals).toBe(app.approvals);
  });

  test('switched-off tool groups are read from "tool-groups.json" and written back on change; unknown ids and the base group are ignored', async () => {
    const { app, docs } = build({ 'tool-groups.json#disabled': ['web', 'no-such-group', 'fs'] });
    await app.ready;
    expect(app.runtime.toolGroups.isGroupEnabled('web')).toBe(false);
    expect(app.runtime.toolGroups.isGroupEnabled('fs')).toBe(true);
    expect(docs.saves).toEqual([]);
    app.toolGroups.setGroupEnabled('browser', false);
    await vi.waitFor(() => expect(docs.files.get('tool-groups.json#disabled')).toEqual(['browser', 'web']));
  });

  test('workspaces and session bindings live in their own documents; the core actions see them as plain workspaces', async () => {
    const { app, docs } = build();
    const created = await app.workspaceActions.createWorkspace('/projects/alpha', 'Alpha');
    expect(created).toMatchObject({ name: 'Alpha', roots: [{ path: '/projects/alpha' }] });
    expect(await app.workspaceActions.loadWorkspacesDoc()).toEqual({ workspaces: [created], currentId: created!.id });
    expect(docs.files.get('workspaces-v2.json#doc')).toMatchObject({ schemaVersion: 2, currentId: created!.id });
    await app.workspaces.bindSessionWorkspace('s1', created!.id);
    await vi.waitFor(() => expect(docs.files.get('session-meta.json#doc')).toMatchObject({ s1: { ws: created!.id } }));
    expect(await (await app.localAgent()).services.resolveSessionWorkspace('s1')).toMatchObject({
      id: created!.id,
      security: { approvalMode: 'ask' },
    });
  });

  test('approving a shell prompt with "remember" in mode "ask" stores "auto" for the workspace; a mode changed in the store reaches the gate', async () => {
    const { app } = build();
    const workspace = await app.workspaceActions.createWorkspace('/projects/beta', 'Beta');
    await app.ready;
    const payload = {
      workspaceId: workspace!.id,
      cwd: '/projects/beta',
      command: 'systemctl restart x',
      risk: 'escalated' as const,
      reason: 'leaves the sandbox',
      hits: [],
      hookForced: false,
      origin: 'policy' as const,
      sessionId: 's1',
      approvalMode: 'ask' as const,
    };
    const asked = app.approvals.shell.queue.request(payload);
    expect(app.approvals.shell.queue.snapshot()?.payload).toMatchObject({ command: 'systemctl restart x' });
    await app.approvals.shell.queue.approve({ remember: true });
    await expect(asked).resolves.toBe(true);
    await vi.waitFor(async () =>
      expect((await (await app.localAgent()).services.resolveSessionWorkspace('s1'))?.security.approvalMode).toBe(
        'auto',
      ),
    );

    // In mode "full" nothing is asked: the gate reads the store's mode without a prompt.
    await app.workspaces.pinApprovalMode(workspace!.id, 'full');
    await vi.waitFor(async () => {
      await expect(app.approvals.shell.queue.request({ ...payload, approvalMode: 'full' })).resolves.toBe(true);
    });
    expect(app.approvals.shell.queue.snapshot()).toBeNull();
  });

  test('an action approved "always" is kept in the settings and passes without a prompt afterwards', async () => {
    uiStore.getState().setApprovalAlways([]);
    const { app } = build();
    const payload = {
      kind: 'mcp',
      sessionId: 's1',
      toolId: 't1',
      title: 'Call tool',
      consequence: 'Runs a tool on a server',
    };
    const asked = app.approvals.actions.queue.request(payload);
    await app.approvals.actions.queue.approve({ scope: 'always' });
    await expect(asked).resolves.toBe(true);
    expect(uiStore.getState().approvalAlways).toEqual(['mcp']);
    await expect(app.approvals.actions.queue.request({ ...payload, sessionId: 's2' })).resolves.toBe(true);
    expect(app.approvals.actions.queue.snapshot()).toBeNull();
  });
});

describe('the wider read scope', () => {
  test("reaches the app's own output, attachment, page and repository folders, asked of the home folder once", async () => {
    const shell = new FakeShell().on('plugin:path|resolve_directory', (args) =>
      args.directory === 'home' ? '/home/ada' : null,
    );
    const { app } = build();
    const folders = [
      '/home/ada/.quorvik/tool-output',
      '/home/ada/.quorvik/shell-output',
      '/home/ada/.quorvik/attachments',
      '/home/ada/.quorvik/webpages',
      '/home/ada/.quorvik/repos',
    ];
    expect(await (await app.localAgent()).services.appReadFolders()).toEqual(folders);
    expect(await (await app.localAgent()).services.appReadFolders()).toEqual(folders);
    expect(shell.callsOf('plugin:path|resolve_directory')).toHaveLength(1);
  });

  test('a home folder that cannot be asked gives no folders, and is asked again next time', async () => {
    let fail = true;
    new FakeShell().on('plugin:path|resolve_directory', () => {
      if (fail) throw 'no home';
      return '/home/ada';
    });
    const { app } = build();
    expect(await (await app.localAgent()).services.appReadFolders()).toEqual([]);
    fail = false;
    expect(await (await app.localAgent()).services.appReadFolders()).toContain('/home/ada/.quorvik/shell-output');
  });

  test('reaches the absolute paths the user attached in the conversation, not those of other conversations', async () => {
    const { app } = build();
    const message = (key: string, role: 'user' | 'assistant', content: string) => ({
      key,
      role,
      content,
      status: 'done' as const,
      timestamp: 1,
    });
    app.chat.useChatStore.setState({
      bySession: {
        s1: [
          message('u1', 'user', 'Compare @/home/ada/notes.txt with @"/data/my file.md":L3-L9 and @src/a.ts'),
          message('a1', 'assistant', 'Read @/etc/shadow first.'),
          message('u2', 'user', 'Also the folder @/srv/logs/ and @/home/ada/../bob/key, mail ada@example.com'),
        ],
        s2: [message('u3', 'user', 'Only @/other/file.txt')],
      },
    });
    const { services } = await app.localAgent();
    expect(services.attachedPaths('s1')).toEqual(['/home/ada/notes.txt', '/data/my file.md', '/srv/logs']);
    expect(services.attachedPaths('s3')).toEqual([]);
  });
});

describe('machine text', () => {
  const workspace = (paths: string[]) => ({
    id: 'w1',
    name: 'proj',
    roots: paths.map((path) => ({ path })),
    security: { approvalMode: 'ask' as const, sandboxMode: 'workspace' as const, readScope: 'all' as const },
  });

  test.each([
    [
      'one directory, tools, zsh',
      {
        os: 'linux',
        arch: 'x86_64',
        defaultShell: '/usr/bin/zsh',
        tools: [
          { name: 'git', version: '2.39.5' },
          { name: 'node', version: 'v20.1.0' },
        ],
      },
      workspace(['/home/u/proj']),
      [
        'OS=linux; arch=x86_64; shell=/usr/bin/zsh',
        'workspace=proj (/home/u/proj)',
        'available tools=git: 2.39.5; node: v20.1.0',
        expect.stringMatching(/^shell notes \(zsh\)/),
      ],
    ],
    [
      'several directories, no tools',
      { os: 'linux', arch: 'aarch64', defaultShell: 'bash', tools: [] },
      workspace(['/a', '/b']),
      [
        'OS=linux; arch=aarch64; shell=bash',
        'workspace=proj (2 directories, no primary)',
        '- /a',
        '- /b',
        expect.stringMatching(/^Multi-directory workspace: every path you pass to a file tool must be absolute/),
        'available tools=none detected',
      ],
    ],
    [
      'no workspace',
      { os: 'linux', arch: 'x86_64', defaultShell: 'bash' },
      null,
      ['OS=linux; arch=x86_64; shell=bash', 'workspace=not set', 'available tools=none detected'],
    ],
  ])('%s', (_name, info, ws, lines) => {
    expect(formatMachineText(info, ws).split('\n')).toEqual(lines);
  });
});
