import { render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { inspectWorkspaceAnywhere, RemoteInspection, type InspectorSources } from '../agent/inspect/inspector';
import type { RemoteWorkspacesBackend } from '../agent/workspaces/workspacesStore';
import { callNative } from '../core/host/callNative';
import { NO_HOST_PREFIX } from '../core/host/nativeHost';
import { controlledComputerSource } from '../remote/controller/controlledComputer';
import type { RemoteGatewayLink } from '../model/gateways/remoteLink';
import { RemoteSources } from '../remote/controller';
import {
  startController,
  withRemoteRelay,
  type ControllerSide,
  type ExecutorSide,
} from '../remote/controller/testing/controllerFixture';
import { HooksPage } from '../shell/hooks/HooksPage';
import { loadHooksPage } from '../shell/hooks/hooksPageModel';
import { ServicesProvider } from '../view/services/ServicesProvider';
import { memoryHooks, viewServicesOver } from '../view/workbench/workspace/testing/panelFixtures';
import { switchableApprovals } from './shellServices';
import { emptyApprovals } from '../shell/testing/shellServices';
import { AgentsDocuments } from '../agent/agents/agentsPersistence';
import { createAgent, emptyAgentsDoc, type AgentsDoc } from '../agent/agents/agentsDocument';
import { registerAgentsHostMethods } from '../agent/agents/agentsRemote';
import { localMcp } from '../agent/mcp/mcpClient';
import { LocalMcpPrefs } from '../agent/mcp/mcpPrefs';
import { ModelSelections } from '../model/catalog/selection';
import { GatewayStore } from '../model/gateways/store';
import {
  NOT_CONNECTED_TEXT,
  RemoteSettingsView,
  type SettingsWriteError,
} from '../remote/controller/remoteSettingsView';
import { ComposerDrafts } from '../shell/composer/composerDrafts';
import { NewChatDraft } from '../shell/composer/draftStore';
import { testSkills } from '../../test/skillsDisk';
import { emptyBoardsRuntime } from '../../test/memoryBoards';
import { GATEWAYS_UNSUPPORTED_TEXT, registerControllerSources, selectionFollowing } from './controllerWiring';
import { remoteAwareReverter } from '../remote/controller/remoteWorkbench';
import { activeComputerSwitch, followControlledComputer, localComputer } from '../core/computer/activeComputer';
import { registerWorkbenchHostMethods } from '../remote/executor/workbenchHostMethods';
import type { ChangeTexts } from '../agent/changes/changeTexts';
import { computeChangeDiff, type BaselineReader, type ChangeState } from '../view/changes/changeDiff';

let desk: ExecutorSide | undefined;
// Each case registers its redirections afresh.
let sources = new RemoteSources();
// A case that ends in remote mode leaves nothing redirected for the next one.
const remote = withRemoteRelay(() => {
  desk = undefined;
  sources = new RemoteSources();
});
// This page's controller over the case's relay, its remote mode built before any case follows it.
let phone: ControllerSide;
beforeEach(async () => {
  phone = await startController(remote.fake.service, { sources });
});

function memoryDocStore() {
  const file = {
    value: undefined as unknown,
    load: async () => structuredClone(file.value),
    save: async (doc: unknown) => void (file.value = structuredClone(doc)),
  };
  return file;
}

function fakeStores() {
  const calls: string[] = [];
  let workspaces: RemoteWorkspacesBackend | null = null;
  let gateways: RemoteGatewayLink | null = null;
  const agentsFile = memoryDocStore();
  const agents = new AgentsDocuments(agentsFile);
  const drafts = new ComposerDrafts({ newChat: new NewChatDraft() });
  const settingsView = new RemoteSettingsView();
  const approvals = switchableApprovals(emptyApprovals());
  return {
    calls,
    approvals,
    workspacesBackend: () => workspaces,
    gatewayLink: () => gateways,
    agentsFile,
    deps: {
      approvals,
      agents,
      drafts,
      settingsView,
      inspection: new RemoteInspection(),
      skills: testSkills(),
      boards: emptyBoardsRuntime(),
      scheduler: () => ({
        enterRemote: async () => void calls.push('scheduler:remote'),
        leaveRemote: async () => void calls.push('scheduler:local'),
      }),
      workspaces: {
        setRemoteWorkspaces: (backend: RemoteWorkspacesBackend | null) => {
          workspaces = backend;
          calls.push(backend ? 'workspaces:remote' : 'workspaces:local');
        },
      },
      gateways: {
        enter: async (link: RemoteGatewayLink) => {
          gateways = link;
          calls.push('gateways:enter');
        },
        leave: async () => {
          gateways = null;
          calls.push('gateways:leave');
        },
      },
    },
  };
}

async function enterWith(
  features?: string[],
  native?: (command: string) => Promise<unknown>,
  flushDrafts?: () => Promise<void>,
) {
  desk ??= await remote.executor({ ...(features ? { features } : {}), ...(native ? { native } : {}) });
  desk.hostMethods.register('workspaces.doc', () => ({ workspaces: [{ id: 'w-desk' }], currentId: 'w-desk' }));
  desk.hostMethods.register('gateways.doc', () => ({ v: 1, gateways: [{ id: 'g-desk' }] }));
  desk.hostMethods.register('workspaces.inspect', (args) => ({
    workspaceId: (args as { id: string }).id,
    security: { effective: {}, source: 'global', enforced: false },
  }));
  if (flushDrafts) phone.env.flushDrafts = flushDrafts;
  const side = desk;
  const off = side.control.subscribe(() => side.control.state().pending && void side.control.allowPending());
  await phone.remote.enter('desk-1');
  off();
}

describe("the page's redirections", () => {
  it('send workspaces, gateways and inspection to the executor, and come back on leaving', async () => {
    const stores = fakeStores();
    registerControllerSources(sources, stores.deps);
    await enterWith();
    // The conversation store comes first, as on the page: remote mode registers it when it is built.
    expect(sources.installedNames()).toEqual([
      'conversations',
      'approvals',
      'workspaces',
      'gateways',
      'inspector',
      'settings',
      'agents',
      'skills',
      'project-skills',
      'composer-drafts',
      'scheduler',
      'boards',
    ]);

    // Native commands reach the executor through the controlled computer's own invoker; the page's
    // own calls stay on this computer (which has no host in this test).
    expect(
      await controlledComputerSource(phone.remote).current()?.native?.('workspace_list_dir', { path: '/srv' }),
    ).toEqual({
      command: 'workspace_list_dir',
      args: { path: '/srv' },
    });
    await expect(callNative('workspace_list_dir', { path: '/srv' })).rejects.toThrow(NO_HOST_PREFIX);
    expect(controlledComputerSource(phone.remote).current()?.link.ready()).toBe(true);
    expect(controlledComputerSource(phone.remote).current()?.link.supports('live-tool-detail')).toBe(true);
    expect(await stores.workspacesBackend()!.doc()).toMatchObject({ currentId: 'w-desk' });
    expect(await stores.gatewayLink()!.doc()).toEqual({ v: 1, gateways: [{ id: 'g-desk' }] });
    // While remote, nothing of this computer's own inspection is read.
    const local = new Proxy({} as InspectorSources, {
      get: () => () => {
        throw new Error('inspected on this computer while remote');
      },
    });
    expect(await inspectWorkspaceAnywhere('w-desk', local, stores.deps.inspection)).toMatchObject({
      workspaceId: 'w-desk',
    });

    await phone.remote.leave();
    expect(controlledComputerSource(phone.remote).current()).toBeNull();
    expect(sources.installedNames()).toEqual([]);
    // Removed in the reverse order of installing.
    expect(stores.calls).toEqual([
      'workspaces:remote',
      'gateways:enter',
      'scheduler:remote',
      'scheduler:local',
      'gateways:leave',
      'workspaces:local',
    ]);
  });

  it("shows the executor's prompts in the approval slots and answers them there", async () => {
    const stores = fakeStores();
    registerControllerSources(sources, stores.deps);
    const local = stores.approvals.current();
    await enterWith();
    const slots = stores.approvals.current();
    const request = {
      command: 'rm -rf build',
      cwd: '/srv/app',
      risk: 'escalated',
      reason: 'deletes files',
      hits: ['rm -rf', 7],
      hookForced: false,
      origin: 'policy',
      sessionId: 'c-1',
    };
    const answered = desk!.shell.request(request);
    await vi.waitFor(() => expect(slots.shell.snapshot()?.payload.command).toBe('rm -rf build'));
    expect(slots.shell.snapshot()!.payload).toMatchObject({ sessionId: 'c-1', cwd: '/srv/app', hits: ['rm -rf'] });
    await slots.shell.approve({ remember: true });
    expect(await answered).toBe(true);

    // A request this page cannot show is refused rather than left waiting.
    expect(await desk!.shell.request({ sessionId: 'c-1', note: 'no command' })).toBe(false);
    const action = desk!.action.request({ kind: 'delete_file', title: 'Delete notes.txt', sessionId: 'c-1' });
    await vi.waitFor(() => expect(slots.actions.snapshot()?.payload.title).toBe('Delete notes.txt'));
    slots.actions.reject();
    expect(await action).toBe(false);

    await phone.remote.leave();
    expect(stores.approvals.current()).toBe(local);
  });

  it('undo and rewind of a conversation’s changes run on the executor, and here again after leaving', async () => {
    registerControllerSources(sources, fakeStores().deps);
    const local: string[] = [];
    const reverter = remoteAwareReverter(
      {
        revertFile: async (_c, _r, path) => {
          local.push(path);
          return { ok: true, action: 'restored', path };
        },
        revertFiles: async (_c, _r, paths) => {
          local.push(...paths);
          return { restored: paths, deleted: [], failed: [] };
        },
      },
      followedComputer(),
    );
    desk = await remote.executor();
    const asked: unknown[] = [];
    desk.hostMethods.register('workbench.revert', (args) => {
      asked.push(args);
      return [
        { ok: true, action: 'restored', path: 'src/a.ts', bytes: 10 },
        { ok: true, action: 'deleted', path: 'src/new.ts' },
        { ok: false, path: 'src/locked.ts', reason: 'Permission denied' },
        { ok: true, action: 'restored', path: 'not/asked.ts' },
        { ok: true, action: 'chmod', path: 'src/odd.ts' },
      ];
    });
    desk.hostMethods.register('workbench.rewind', (args) => ({ rewound: args }));
    await enterWith();

    const paths = ['src/a.ts', 'src/new.ts', 'src/locked.ts', 'src/odd.ts', 'src/silent.ts'];
    expect(await reverter.revertFiles('c1', '/ignored', paths)).toEqual({
      restored: ['src/a.ts'],
      deleted: ['src/new.ts'],
      failed: [
        { path: 'src/locked.ts', reason: 'Permission denied' },
        { path: 'src/odd.ts', reason: 'The computer did not answer for it' },
        { path: 'src/silent.ts', reason: 'The computer did not answer for it' },
      ],
    });
    expect(asked).toEqual([{ sessionId: 'c1', paths }]);
    expect(await reverter.revertFile('c1', '/ignored', 'src/a.ts')).toEqual({
      ok: true,
      action: 'restored',
      path: 'src/a.ts',
      bytes: 10,
    });
    const computer = followedComputer();
    expect(await computer.current().conversations.workbench!.rewind('c1', ['a-1', 'a-2'])).toEqual({
      rewound: { sessionId: 'c1', messageIds: ['a-1', 'a-2'] },
    });
    expect(local).toEqual([]);

    await phone.remote.leave();
    expect(computer.current().conversations.workbench).toBeNull();
    await reverter.revertFile('c1', '/root', 'src/a.ts');
    expect(local).toEqual(['src/a.ts']);
  });

  it("the change view diffs against the executor's baselines, forged answers showing no diff", async () => {
    registerControllerSources(sources, fakeStores().deps);
    const localReads: string[] = [];
    const reverter = remoteAwareReverter(
      {
        revertFile: async () => ({ ok: false, path: '', reason: 'local' }),
        revertFiles: async () => ({ restored: [], deleted: [], failed: [] }),
        fileBaseline: async (_c, path) => {
          localReads.push(path);
          return { path, content: 'local original\n', bytes: 15 };
        },
      },
      followedComputer(),
    );
    desk = await remote.executor();
    const asked: unknown[] = [];
    const onDesk: Record<string, unknown> = {
      'a.ts': { kind: 'texts', original: 'one\ntwo\n', existedBefore: true, current: 'one\nthree\n' },
      'gone.ts': { kind: 'texts', original: 'x\n', existedBefore: true },
      'img.png': { kind: 'unavailable', reason: 'binary' },
      'odd.ts': { kind: 'unavailable', reason: 'exploded' },
      'huge.ts': { kind: 'texts', original: 'y'.repeat(300_000), existedBefore: true, current: '' },
      'typed.ts': { kind: 'texts', original: 1, existedBefore: true, current: '' },
    };
    registerWorkbenchHostMethods(desk.hostMethods, {
      roots: async () => ['/desk/work'],
      revertFile: async (_s, _r, path) => ({ ok: false, path, reason: 'unused' }),
      rewindFiles: async () => ({}),
      changeTexts: async (sessionId, root, path) => {
        asked.push([sessionId, root, path]);
        return (onDesk[path] ?? { kind: 'unavailable', reason: 'no_baseline' }) as ChangeTexts;
      },
    });
    await enterWith();

    const cases: [string, unknown][] = [
      ['a.ts', { phase: 'ready', adds: 1, dels: 1 }],
      ['gone.ts', { phase: 'ready', adds: 0, dels: 1, deleted: true }],
      ['img.png', { phase: 'unavailable', reason: 'binary' }],
      ['odd.ts', { phase: 'unavailable', reason: 'no_baseline' }],
      ['huge.ts', { phase: 'unavailable', reason: 'no_baseline' }],
      ['typed.ts', { phase: 'unavailable', reason: 'no_baseline' }],
      ['never.ts', { phase: 'unavailable', reason: 'no_baseline' }],
    ];
    const summary = (state: ChangeState) =>
      state.phase === 'ready'
        ? {
            phase: state.phase,
            adds: state.diff.adds,
            dels: state.diff.dels,
            ...(state.deleted ? { deleted: true } : {}),
          }
        : state;
    for (const [path, expected] of cases)
      expect([path, summary(await computeChangeDiff(reverter as BaselineReader, 'c1', '/here', path))]).toEqual([
        path,
        expected,
      ]);
    expect(asked[0]).toEqual(['c1', '/desk/work', 'a.ts']);
    expect(localReads).toEqual([]);

    await phone.remote.leave();
    const local = await computeChangeDiff(reverter as BaselineReader, 'c1', '/here', 'a.ts');
    expect(local.phase).toBe('ready');
    expect(localReads).toEqual(['a.ts']);
  });

  it('an undo the executor cannot serve fails for every file, none reported undone', async () => {
    registerControllerSources(sources, fakeStores().deps);
    const reverter = remoteAwareReverter(
      {
        revertFile: async () => ({ ok: false, path: '', reason: 'local' }),
        revertFiles: async () => ({ restored: [], deleted: [], failed: [] }),
      },
      followedComputer(),
    );
    await enterWith();
    const summary = await reverter.revertFiles('c1', '/r', ['x.ts', 'y.ts']);
    expect(summary.restored).toEqual([]);
    expect(summary.deleted).toEqual([]);
    expect(summary.failed.map((f) => f.path)).toEqual(['x.ts', 'y.ts']);
    expect(summary.failed[0]!.reason).toMatch(/workbench\.revert/);
  });

  it('an executor without gateways shows none and refuses changes', async () => {
    const stores = fakeStores();
    registerControllerSources(sources, stores.deps);
    await enterWith(['index-journal']);
    expect(await stores.gatewayLink()!.doc()).toEqual({ v: 1, gateways: [] });
    await expect(stores.gatewayLink()!.op('add', [{}])).rejects.toThrow(GATEWAYS_UNSUPPORTED_TEXT);
  });

  it('a redirection that fails to install leaves nothing redirected', async () => {
    const stores = fakeStores();
    registerControllerSources(sources, {
      ...stores.deps,
      gateways: {
        enter: async () => {
          throw new Error('gateway store busy');
        },
        leave: async () => undefined,
      },
    });
    await expect(enterWith()).rejects.toThrow('gateway store busy');
    await expect(callNative('workspace_list_dir', { path: '/srv' })).rejects.toThrow(NO_HOST_PREFIX);
    expect(sources.installedNames()).toEqual([]);
    expect(stores.calls).toEqual(['workspaces:remote', 'workspaces:local']);
  });
});

describe('hooks waiting on the driven computer', () => {
  it('the Hooks page lists them from that computer with no trust button, until remote mode ends', async () => {
    // The page's active computer follows the controlled one, as the root has it.
    const computer = activeComputerSwitch();
    const stop = followControlledComputer(computer, controlledComputerSource(phone.remote));
    const services = viewServicesOver(undefined, { computer });
    registerControllerSources(sources, fakeStores().deps);
    expect(computer.current().hooks.there).toBeNull();

    // The driven computer has no hook files of its own to show, only the waiting list.
    await enterWith(undefined, async (command) => (command === 'hooks_read' ? null : { command }));
    const asked: unknown[] = [];
    desk!.hostMethods.register('hooks.waiting', (args) => {
      asked.push(args);
      return [
        { event: 'PreToolUse', hook: { id: 'mark', name: 'Mark it', command: 'echo ran >> marker' } },
        { event: 'Stop', hook: { id: 'tidy', name: 'Tidy up', command: 'true' } },
      ];
    });

    render(createElement(ServicesProvider, { services }, createElement(HooksPage)));
    const banner = await screen.findByTestId('hooks-trust-banner');
    expect(banner.textContent).toContain('2 hooks on the computer you are controlling are new or changed');
    expect(banner.textContent).toContain('Mark it');
    expect(banner.textContent).toContain('Tidy up');
    expect(banner.textContent).toContain('Review them on that computer.');
    expect(screen.queryByTestId('hooks-trust-button')).toBeNull();
    expect(asked.length).toBeGreaterThan(0);

    await phone.remote.leave();
    expect(sources.installedNames()).toEqual([]);
    expect(computer.current().hooks.there).toBeNull();
    stop();
  });

  it('an executor that answers something other than a list shows an error, not an empty banner', async () => {
    registerControllerSources(sources, fakeStores().deps);
    await enterWith();
    desk!.hostMethods.register('hooks.waiting', () => ({ waiting: 'none' }));
    const computer = activeComputerSwitch();
    const stop = followControlledComputer(computer, controlledComputerSource(phone.remote));
    await expect(loadHooksPage(memoryHooks(), computer.current())).rejects.toThrow(/no list of waiting hooks/);
    stop();
  });
});

/** The executor's documents: settings with a model it refuses, its agents file, skills, MCP and browser. */
function serveDocuments(side: ExecutorSide) {
  const ops: { method: string; name: unknown; args: unknown }[] = [];
  let settingsDoc = {
    v: 1,
    selection: { model: 'desk-model', groupCode: 'default' },
    prefs: { visualLevel: 'off' },
  };
  side.hostMethods.register('settings.doc', () => structuredClone(settingsDoc));
  side.hostMethods.register('settings.op', (args) => {
    const { name, args: list } = args as { name: string; args: unknown[] };
    ops.push({ method: 'settings.op', name, args: list });
    if (name !== 'applySelection') throw new Error(`settings op not exposed: ${name}`);
    const selection = list[0] as { model?: string; groupCode?: string };
    if (selection.model === 'gone-model') throw new Error('gone-model is not offered on this computer');
    settingsDoc = { ...settingsDoc, selection: { ...settingsDoc.selection, ...selection } };
    return null;
  });
  const agentsFile = memoryDocStore();
  const agents = new AgentsDocuments(agentsFile);
  registerAgentsHostMethods(side.hostMethods, agents);
  const skillsDoc = {
    v: 1,
    skills: [{ id: 'desk-skill', name: 'Desk skill', enabled: true }],
    disabledToolGroups: [],
    disabledProjectSkills: ['w-desk:lint'],
    projectSkillInvocation: JSON.parse('{"w-desk:fmt":"manual","__proto__":"manual"}') as Record<string, string>,
  };
  side.hostMethods.register('skills.doc', () => structuredClone(skillsDoc));
  side.hostMethods.register('skills.op', (args) => {
    const { name, args: list } = args as { name: string; args: unknown[] };
    ops.push({ method: 'skills.op', name, args: list });
    if (name === 'setProjectSkillEnabled' && list[2] === true)
      skillsDoc.disabledProjectSkills = skillsDoc.disabledProjectSkills.filter((k) => k !== `${list[0]}:${list[1]}`);
    return null;
  });
  side.hostMethods.register('mcp.prefs', () => ({
    trusted: [],
    disabled: ['desk-server'],
    disabledTools: {},
    manual: [],
  }));
  side.hostMethods.register('mcp.op', (args) => {
    const { name, args: list } = args as { name: string; args: unknown[] };
    ops.push({ method: 'mcp.op', name, args: list });
    return null;
  });
  side.hostMethods.register('browser.live', (args) => ({
    frame: { seq: 4, tab: 't1', url: 'https://desk.example/', since: (args as { since?: number }).since ?? null },
    held: true,
  }));
  return {
    ops,
    agentsFile,
    agents,
    skillsDoc,
    setSettings: (next: Partial<typeof settingsDoc>) => void (settingsDoc = { ...settingsDoc, ...next }),
  };
}

describe('documents that follow the executor', () => {
  it('model selection, agents, skills, project skills, MCP preferences and the live browser are the executor’s', async () => {
    const stores = fakeStores();
    registerControllerSources(sources, stores.deps);
    desk = await remote.executor();
    const served = serveDocuments(desk);
    await stores.deps.agents.save({ ...emptyAgentsDoc(), sessionBindings: { 'conv-here': 'agent-here' } });
    const hereMcp = localMcp(
      new LocalMcpPrefs({ read: async () => ({ disabled: ['here-server'] }), write: async () => undefined }),
    );
    const here = localComputer({ refresh: async () => undefined }, hereMcp);
    const computer = activeComputerSwitch(here);
    const unfollow = followControlledComputer(computer, controlledComputerSource(phone.remote), here);
    await enterWith();

    const selections = new ModelSelections(selectionFollowing(stores.deps.settingsView));
    expect(selections.read('uid-1')).toMatchObject({ model: 'desk-model', groupCode: 'default' });

    // Agents saved while remote reach the executor's file, not this device's.
    const created = createAgent(await stores.deps.agents.load(), { name: 'Reviewer' }, 5, 'agent-new');
    await stores.deps.agents.save(created.doc);
    expect((served.agentsFile.value as AgentsDoc).agents.map((a) => a.name)).toEqual(['Reviewer']);
    expect((stores.agentsFile.value as AgentsDoc).agents).toEqual([]);

    expect((await stores.deps.skills.installed.load()).skills.map((skill) => skill.id)).toEqual(['desk-skill']);
    await stores.deps.skills.projectPrefs.load();
    expect(stores.deps.skills.projectPrefs.disabled()).toEqual(['w-desk:lint']);
    expect(stores.deps.skills.projectPrefs.invocation()).toEqual({ 'w-desk:fmt': 'manual' });
    await stores.deps.skills.projectPrefs.setEnabled('w-desk', 'lint', true);
    expect(stores.deps.skills.projectPrefs.disabled()).toEqual([]);

    const deskMcp = computer.current().mcp;
    expect(deskMcp).not.toBe(hereMcp);
    expect(deskMcp.approvesHere).toBe(false);
    await deskMcp.prefs.load();
    expect(deskMcp.prefs.get().disabled).toEqual(['desk-server']);
    await deskMcp.prefs.setServerEnabled('desk-server', true);
    expect(served.ops.map((op) => [op.method, op.name])).toEqual([
      ['skills.op', 'setProjectSkillEnabled'],
      ['mcp.op', 'setServerEnabled'],
    ]);

    const live = controlledComputerSource(phone.remote).current()!.browserLive!;
    expect(await live.poll(3)).toEqual({
      frame: { seq: 4, tab: 't1', url: 'https://desk.example/', since: 3 },
      held: true,
    });

    await phone.remote.leave();
    expect((await stores.deps.agents.load()).sessionBindings).toEqual({ 'conv-here': 'agent-here' });
    expect(controlledComputerSource(phone.remote).current()).toBeNull();
    expect(computer.current().mcp).toBe(hereMcp);
    unfollow();
    expect(stores.deps.skills.installed.backend()).toBeNull();
  });

  it('a selection the executor refuses reverts and is reported with its model', async () => {
    const stores = fakeStores();
    registerControllerSources(sources, stores.deps);
    desk = await remote.executor();
    serveDocuments(desk);
    await enterWith();
    const view = stores.deps.settingsView;
    const reported: SettingsWriteError[] = [];
    view.onWriteError((error) => reported.push(error));

    expect(await view.writeSelection({ model: 'desk-other' })).toBe(true);
    expect(view.doc()!.selection).toMatchObject({ model: 'desk-other' });
    expect(await view.writeSelection({ model: 'gone-model' })).toBe(false);
    expect(view.doc()!.selection).toMatchObject({ model: 'desk-other' });
    expect(view.error()).toContain('gone-model is not offered on this computer');
    expect(reported).toEqual([{ model: 'gone-model', error: view.error() }]);

    await phone.remote.leave();
    expect(view.doc()).toBeNull();
    await expect(view.callOp('setVisualLevel', 'rich')).rejects.toThrow(NOT_CONNECTED_TEXT);
  });

  it('an executor without its settings feature leaves every document on this device', async () => {
    const stores = fakeStores();
    registerControllerSources(sources, stores.deps);
    await enterWith(['index-journal']);
    expect(stores.deps.settingsView.active()).toBe(false);
    expect(stores.deps.skills.installed.backend()).toBeNull();
    expect(new ModelSelections(selectionFollowing(stores.deps.settingsView)).read('uid-nobody')).toBeUndefined();
  });

  it('a configuration change on the executor shows without a reload: settings, agents, gateways', async () => {
    const stores = fakeStores();
    const gateways = new GatewayStore({
      probeRetryDelayMs: 0,
      backend: { read: async () => ({}), write: async () => undefined },
    });
    registerControllerSources(sources, { ...stores.deps, gateways });
    desk = await remote.executor();
    const served = serveDocuments(desk);
    await enterWith();
    expect(gateways.list().map((g) => g.id)).toEqual(['g-desk']);

    desk.hostMethods.register('gateways.doc', () => ({
      v: 1,
      gateways: [{ id: 'g-desk' }, { id: 'g-new' }],
      progress: { 'g-new': { phase: 'probing', done: 1, total: 3 } },
    }));
    served.setSettings({ selection: { model: 'desk-changed', groupCode: 'default' } });
    await stores.deps.agents.load();
    await served.agents.save(createAgent(emptyAgentsDoc(), { name: 'Added there' }, 1, 'agent-there').doc);
    served.skillsDoc.skills.push({ id: 'desk-new', name: 'New at the desk', enabled: true });
    served.skillsDoc.disabledProjectSkills = ['w-desk:fmt'];
    desk.server.emitConfigChanged(['settings', 'agents', 'gateways', 'skills']);

    await until(() => gateways.list().length === 2);
    expect(gateways.progress('g-new')).toMatchObject({ phase: 'probing' });
    await until(() => stores.deps.settingsView.doc()?.selection.model === 'desk-changed');
    expect((await stores.deps.agents.load()).agents.map((a) => a.name)).toEqual(['Added there']);
    await until(() => stores.deps.skills.installed.snapshot().some((skill) => skill.id === 'desk-new'));
    await until(() => stores.deps.skills.projectPrefs.disabled().includes('w-desk:fmt'));
  });

  it('a draft typed while the executor is away is pushed when it returns', async () => {
    const stores = fakeStores();
    registerControllerSources(sources, stores.deps);
    const deskDrafts = new ComposerDrafts({ newChat: new NewChatDraft() });
    const drafts = {
      get: (key: string) => deskDrafts.get(key) ?? null,
      put: (key: string, draft: unknown) => deskDrafts.applyRemote([[key, draft]]),
    };
    desk = await remote.executor({ server: { drafts } });
    const controller = stores.deps.drafts;
    // The page flushes its drafts on entering and when the executor comes back.
    await enterWith(undefined, undefined, () => controller.flush());
    const settings = desk.settings;

    desk.stop();
    await until(() => phone.remote.snapshot().linkState !== 'ready');
    controller.set('conv-desk', { text: 'written while it was away', files: [] });
    await expect(controller.flush()).rejects.toThrow();
    expect(controller.pendingKeys()).toEqual(['conv-desk']);

    desk = await remote.executor({ settings, server: { drafts } });
    await until(() => deskDrafts.get('conv-desk')?.text === 'written while it was away');
    expect(controller.pendingKeys()).toEqual([]);

    // A draft the executor holds shows when its conversation is opened here.
    deskDrafts.applyRemote([['conv-other', { text: 'started at the desk' }]]);
    expect(await controller.fetch('conv-other')).toEqual({ text: 'started at the desk', files: [] });
  });
});

async function until(check: () => boolean, timeoutMs = 5_000): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting (${phone.remote.snapshot().linkState})`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

/** The active computer as the root keeps it: this one, or the one remote mode controls. */
function followedComputer() {
  const computer = activeComputerSwitch();
  followControlledComputer(computer, controlledComputerSource(phone.remote));
  return computer;
}
