/**
 * The composition root over fakes: every layer reaches the parts it was handed, and a part left
 * out fails at composition, naming it, instead of as an undefined at its first use.
 */
import { createLocalConversations } from '../core/conversations/localConversations';
import { FakeShell } from '../../test/fakeShell';
import { MemoryConversationRepository } from '../core/conversations/memoryRepository';
import { ApiClient, type ServiceAdapter } from '../model/service/client';
import { createSecretStore, memorySecretBackend } from '../model/service/secretStore';
import type { GatewayStore } from '../model/gateways/store';
import { diskCache } from '../model/catalog/caches';
import { row } from '../core/conversations/testing/fixtures';
import { DEFAULT_SECURITY } from '../agent/workspaces/workspacesStore';
import { WorkspaceGitSection } from '../view/workbench/git/GitCard';
import { BOARD_ACTIONS_SESSION } from '../boards/runs';
import { reviewAction } from '../agent/run/guardian';
import { serverConfig } from '../model/catalog/serverConfig';
import { skillsLists } from '../shell/skills/skillsPageModel';
import type { ControlledComputerSource } from '../core/computer/activeComputer';
import type { RemoteLink } from '../core/host/callNative';
import { composeApp, type AppParts, type AppServicesOptions } from './appServices';
import { PageMemoryStorage } from '../core/boot/persistence';

const mine = {
  id: 'mine',
  name: 'Mine',
  enabled: true,
  kind: 'openai',
  key: { present: true },
  openaiEndpoint: 'http://127.0.0.1:9/v1',
  auth: () => 'bearer' as const,
};

/** A gateway store with one gateway, "mine", whose group is "gw:mine". */
function fakeGateways() {
  const calls: string[] = [];
  const store = {
    lookup: () => ({ get: (id: string) => (id === mine.id ? mine : undefined) }),
    meterGatewayCall: (_request: unknown, response: unknown) => response,
    get: (id: string) => (id === mine.id ? mine : undefined),
    getByGroup: (code: string) => (code === `gw:${mine.id}` ? mine : undefined),
    load: async () => void calls.push('load'),
    subscribe: () => () => undefined,
    mergeGroups: (groups: { code: string }[]) => [
      ...groups,
      { code: `gw:${mine.id}`, name: mine.name, models: ['m1'] },
    ],
    userInfoFor: (_group: string, user: unknown) => user,
    modelCapability: () => undefined,
  };
  return { store: store as unknown as GatewayStore, calls };
}

/** A controlled computer the test can leave: "Desk" over a link until `leave()`. */
function controlled() {
  const link: RemoteLink = {
    ready: () => true,
    wait: async () => undefined,
    supports: () => true,
    pushBudget: () => ({ rate: 1, burst: 1, maxFrameBytes: 1 }),
  };
  let current: { device: { id: string; name: string }; link: RemoteLink } | null = {
    device: { id: 'desk', name: 'Desk' },
    link,
  };
  const listeners = new Set<() => void>();
  const source: ControlledComputerSource = {
    current: () => current,
    connection: () => ({ step: null, linkUp: true }),
    subscribe: (listener) => (listeners.add(listener), () => listeners.delete(listener)),
  };
  const leave = () => {
    current = null;
    for (const l of listeners) l();
  };
  return { source, leave };
}

function fakeParts(controlledComputer: ControlledComputerSource = controlled().source): AppParts {
  return {
    core: {
      lspTrusted: () => ['clangd-approved'],
      storage: { storage: new PageMemoryStorage(), flush: async () => undefined },
      controlledComputer: () => controlledComputer,
      serveExecutor: async () => undefined,
    },
    model: {
      gateways: fakeGateways().store,
      queryClient: { prefetchQuery: async () => undefined, getQueryData: () => undefined, clear: () => undefined },
    },
  };
}

const memoryOptions = (): AppServicesOptions => ({
  conversations: createLocalConversations({ chooseRepository: () => new MemoryConversationRepository() }),
  docStore: () => ({ load: async () => undefined, save: async () => undefined }),
});

describe('the composition root', () => {
  test('the account signs in through the client and keeps its secrets in the store the root is handed', async () => {
    const paths: string[] = [];
    const answers: Record<string, unknown> = {
      '/user/app-refresh-token': { refresh_token: 'r-1' },
      '/quorvik/info': { uid: 7, email: 'me@example.com', settings: { groupCode: 'default' }, models: [] },
    };
    const adapter: ServiceAdapter = {
      kind: 'web',
      base: () => 'http://service.test',
      fetch: async (input) => {
        const path = new URL(String(input)).pathname;
        paths.push(path);
        return new Response(JSON.stringify({ code: 0, msg: '', data: answers[path] ?? null }));
      },
    };
    const backend = memorySecretBackend();
    const app = composeApp(fakeParts(), {
      ...memoryOptions(),
      api: new ApiClient({ adapter, lang: () => 'en-US' }),
      secrets: createSecretStore(backend),
    });
    await app.auth.getState().login('me@example.com', 'secret', true);
    // The record went through the catalog connected to this client: its selection keeps the uid as text.
    expect(app.auth.getState()).toMatchObject({ status: 'authenticated', user: { uid: '7' } });
    expect(paths).toEqual(expect.arrayContaining(['/user/login', '/user/app-refresh-token', '/quorvik/info']));
    // The catalog's hooks into the account keep the record for the next start.
    expect(diskCache.data<{ uid?: unknown }>('userInfo')).toMatchObject({ uid: '7' });
    expect(JSON.parse(backend.entries.get('auth.refresh_token')!)).toMatchObject({ token: 'r-1' });
    await app.auth.getState().logout();
    expect(paths).toContain('/user/logout');
    expect(backend.entries.has('auth.refresh_token')).toBe(false);
    app.auth.getState().dispose();
  });

  test.each([
    ['the whole record', () => null, 'app wiring: no services were handed over'],
    ['every layer', () => ({}), 'app wiring: missing "core", "model"'],
    [
      'the controlled computer',
      () => ({ ...fakeParts(), core: { ...fakeParts().core, controlledComputer: undefined } }),
      'core wiring: missing "controlledComputer"',
    ],
    [
      "the executor's code",
      () => ({ ...fakeParts(), core: { ...fakeParts().core, serveExecutor: undefined } }),
      'core wiring: missing "serveExecutor"',
    ],
    [
      'the model layer’s gateway store and query cache',
      () => ({ core: fakeParts().core, model: {} }),
      'model wiring: missing "gateways", "queryClient"',
    ],
    [
      'a part named but left undefined',
      () => ({ ...fakeParts(), model: { ...fakeParts().model, queryClient: undefined } }),
      'model wiring: missing "queryClient"',
    ],
  ])('fails at composition when %s is missing', (_what, parts, message) => {
    expect(() => composeApp(parts() as unknown as AppParts, memoryOptions())).toThrow(message);
  });

  test('the model layer reaches the parts it was handed: gateway routes, gateway groups, gateway tokens', async () => {
    const app = composeApp(fakeParts(), memoryOptions());
    expect(app.parts.model.gateways.get('mine')).toBe(mine);
    expect(app.transport.config.gateways.get('mine')).toBe(mine);
    expect(app.transport.config.gateways.get('other')).toBeUndefined();
    expect(app.catalog.bindingGroups().map((g) => g.code)).toContain('gw:mine');
    const api = new ApiClient();
    await expect(app.tokens.resolve(api, 'gw:mine')).resolves.toBe('gateway:mine');
    await expect(app.tokens.resolve(api, 'gw:other')).rejects.toThrow(/other/);
  });

  test("the page's executor loads with the part it was handed, once, serving the composed page", async () => {
    const parts = fakeParts();
    const serve = vi.fn(async () => undefined);
    parts.core.serveExecutor = serve;
    const app = composeApp(parts, memoryOptions());
    expect(serve).not.toHaveBeenCalled();
    await Promise.all([app.executor.request(), app.executor.request()]);
    expect(serve).toHaveBeenCalledTimes(1);
    // Compared by reference: printing the app would call its `inspect` member, as test printers do.
    expect(serve.mock.calls[0]).toEqual([app]);
  });

  test('the core layer reaches the parts it was handed: the workspaces’ mode, the language-server approvals, the settings flush on quit', async () => {
    const desk = controlled();
    const parts = fakeParts(desk.source);
    const flush = vi.fn(async () => undefined);
    parts.core.storage = { storage: new PageMemoryStorage(), flush };
    const app = composeApp(parts, memoryOptions());
    // The screens' settings storage is the one the page opened.
    expect(app.settings).toBe(parts.core.storage.storage);
    // One choice of computer: the screens' port and the workspaces' mode follow the controlled one.
    expect(app.computer.current()).toMatchObject({ kind: 'remote', device: { id: 'desk', name: 'Desk' } });
    expect(app.workspacePicker.picksWithSystemChooser()).toBe(false);
    desk.leave();
    expect(app.computer.current()).toMatchObject({ kind: 'local', device: null });
    expect(app.workspacePicker.picksWithSystemChooser()).toBe(true);
    const shell = new FakeShell().on('lsp_servers', () => []).on('plugin:app|quit_ack', () => null);
    await app.lsp.servers('/w');
    expect(shell.callsOf('lsp_servers')[0]!.args).toEqual({ workspace: '/w', trusted: ['clangd-approved'] });
    await app.quit.run(app.parts.core.storage.flush);
    expect(flush).toHaveBeenCalledTimes(1);
  });

  test('the agent layer gets the runtime the root built: the hook and notification callers see its engine and centre, the tools its scheduler, a quit flushes its chat store', async () => {
    const app = composeApp(fakeParts(), memoryOptions());
    const { services } = await app.localAgent();
    expect(services.hookRuntime).toBe(app.hooks);
    expect(services.hooks).toBe(app.hooks.engine);
    expect(services.notifications).toBe(app.notifications);
    expect(services.scheduler).toBe(app.scheduler.engine);
    const flush = vi.spyOn(app.chat, 'flushCheckpoints').mockResolvedValue(undefined);
    window.dispatchEvent(new Event('beforeunload'));
    await vi.waitFor(() => expect(flush).toHaveBeenCalledTimes(1));
  });

  test("the workspace inspector reads the root's workspaces and conversations", async () => {
    const app = composeApp(fakeParts(), memoryOptions());
    vi.spyOn(app.workspaces, 'loadWorkspaces').mockResolvedValue({
      schemaVersion: 2,
      workspaces: [
        { id: 'w', name: 'Web', roots: [{ path: 'web://download', addedAt: 1 }], createdAt: 1, sortIndex: 0 },
      ],
      currentId: 'w',
      defaults: DEFAULT_SECURITY,
    });
    vi.spyOn(app.conversations, 'list').mockResolvedValue([
      row('a', 1, { workspaceId: 'w', lastRunStatus: 'running' }),
      row('b', 2, { workspaceId: 'w' }),
      row('c', 3, { workspaceId: 'elsewhere' }),
    ]);
    const inspection = await app.inspect('w');
    expect(inspection.workspace).toMatchObject({ id: 'w', isCurrent: true });
    expect(inspection.sessions).toEqual({ total: 2, running: 1 });
    expect(inspection.problems).toEqual([]);
  });

  test('the skills page shows the gateway group only while the service allows gateways', async () => {
    const app = composeApp(fakeParts(), memoryOptions());
    const shown = () => skillsLists([], [], app.skillsPage.platform()).optionalGroups.map((g) => g.id);
    expect(shown()).not.toContain('gateway');
    expect(shown()).toContain('web');
    await serverConfig.refresh({ quorvikConfig: async () => ({ gateways: { enabled: true } }) });
    try {
      expect(shown()).toContain('gateway');
    } finally {
      // The configuration lives for the page: the next test starts from the service's defaults.
      await serverConfig.refresh({ quorvikConfig: async () => ({}) });
    }
  });

  test('the screens get the runtime the root built: its chat store, approval queues, workspaces and changes', async () => {
    // This device works on its own files.
    const here = controlled();
    here.leave();
    const app = composeApp(fakeParts(here.source), memoryOptions());
    const screens = app.shell;
    expect(screens.chat.store).toBe(app.chat.useChatStore);
    expect(screens.chat.ready).toBe(true);
    expect(screens.approvals.current().shell).toBe(app.approvals.shell.queue);
    expect(screens.approvals.current().questions).toBe(app.approvals.questions);
    // Undo goes to the root's baselines while this device works on its own files.
    const revert = vi
      .spyOn(app.baselines, 'revertFile')
      .mockResolvedValue({ ok: true, action: 'restored', path: 'a.txt' });
    expect(await screens.changes?.revertFile('c1', '/r', 'a.txt', ['/r'])).toEqual({
      ok: true,
      action: 'restored',
      path: 'a.txt',
    });
    expect(revert).toHaveBeenCalledWith('c1', '/r', 'a.txt', ['/r']);
    const created = await app.workspaceActions.createWorkspace('/projects/alpha', 'Alpha');
    await vi.waitFor(() => expect(screens.workspaces?.doc()?.currentId).toBe(created!.id));
    // The workspace panel draws each root's git card and, on this computer, names no device.
    const panel = app.workspacePanel;
    expect(panel.store).toBe(app.workspaces);
    expect(panel.GitSection).toBe(WorkspaceGitSection);
    expect(panel.remoteDevice?.()).toBeNull();
  });

  test("a conversation bound through the screens' agents runs with that agent's prompt", async () => {
    const app = composeApp(fakeParts(), memoryOptions());
    const screens = app.shell;
    const agent = await app.agentsStore
      .getState()
      .create({ name: 'Release helper', systemPrompt: 'You cut releases.' });
    expect(screens.agents?.list().map((a) => a.name)).toContain('Release helper');
    const choice = { model: 'm1', groupCode: 'default' };
    expect(app.buildSendContext(choice, 's1').params?.system_prompt).not.toBe('You cut releases.');
    await screens.agents!.bind('s1', agent.id);
    expect(screens.agents!.forSession('s1')?.id).toBe(agent.id);
    expect(app.buildSendContext(choice, 's1').params?.system_prompt).toBe('You cut releases.');
    expect(app.buildSendContext(choice, 's2').params?.system_prompt).not.toBe('You cut releases.');
  });
  test.each([
    ['a model its group lists', 'm1', 'm1'],
    ['a model its group does not list', 'gone', 'm9'],
  ])("a conversation bound to an agent with %s runs on the agent's model when it can", async (_case, fixed, used) => {
    const app = composeApp(fakeParts(), memoryOptions());
    const screens = app.shell;
    app.auth.setState({
      user: {
        uid: 7,
        group: 'gw:mine',
        settings: { model: 'm9' },
        allModels: [{ model: 'm1', price: 1, type: 'times' }],
      } as never,
    });
    try {
      const agent = await app.agentsStore.getState().create({ name: 'Pinned', model: fixed });
      await screens.agents!.bind('s1', agent.id);
      const choice = { model: 'm9', groupCode: 'gw:mine' };
      expect(app.buildSendContext(choice, 's1')).toMatchObject({ model: used, groupCode: 'gw:mine' });
      expect(app.buildSendContext(choice, 's2').model).toBe('m9');
    } finally {
      app.auth.setState({ user: null });
    }
  });

  test("board actions are judged by the application's reviewer: none without a model, else the user's model answers", async () => {
    const sent: string[] = [];
    const app = composeApp(fakeParts(), {
      ...memoryOptions(),
      send: async (request) => {
        sent.push(request.model);
        return {
          content: '{"outcome": "allow", "risk_level": "low", "rationale": "a build inside the workspace"}',
          finish_reason: 'stop',
        };
      },
    });
    vi.spyOn(app.workspaces, 'resolveSessionWorkspace').mockResolvedValue({
      id: 'w',
      name: 'Web',
      roots: [{ path: 'web://download' }],
      security: { approvalMode: 'auto', sandboxMode: 'workspaceWrite', readScope: 'workspace' },
    } as never);
    const review = {
      kind: 'shell' as const,
      sessionId: BOARD_ACTIONS_SESSION,
      precheck: { level: 'escalated' },
      action: { tool: 'run_shell', command: 'make' },
    };
    app.auth.setState({ user: null });
    await expect(reviewAction(review)).resolves.toMatchObject({
      outcome: 'escalate',
      error: 'No model is configured for the automatic reviewer',
    });
    expect(sent).toEqual([]);
    app.auth.setState({ user: { uid: 7, group: 'gw:mine', settings: { model: 'm1' } } as never });
    try {
      await expect(reviewAction(review)).resolves.toMatchObject({
        outcome: 'allow',
        model: 'm1',
        rationale: 'a build inside the workspace',
      });
      expect(sent).toEqual(['m1']);
    } finally {
      app.auth.setState({ user: null });
    }
  });
});
