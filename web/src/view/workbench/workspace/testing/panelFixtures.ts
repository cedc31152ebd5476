/** Shared set-up of the workspace panel tests: a real workspaces store (document in memory), real directories. */
import { FocusRefresh } from '../../../../model/service/focusRefresh';
import { ApiClient, webAdapter } from '../../../../model/service/client';
import { PageExecutor } from '../../../../remote/executor/pageControl';
import { LocalNetworkPermission } from '../../../../core/network/localNetwork';
import { statSync } from 'node:fs';
import { inspectWorkspace, type InspectorSources, type WorkspaceInspection } from '../../../../agent/inspect/inspector';
import { loadProjectRules } from '../../../../agent/prompt/projectRules';
import { diskRuleReader } from '../../../../agent/inspect/testing/diskRuleReader';
import { SessionMeta, type DocStore } from '../../../../agent/workspaces/sessionMeta';
import { WorkspacesStore } from '../../../../agent/workspaces/workspacesStore';
import { InspectionCache } from '../inspectionCache';
import type { WorkspacePanelEnvironment } from '../panelEnvironment';
import { createElement, type ReactNode } from 'react';
import { ServicesProvider, type ViewServices } from '../../../services/ServicesProvider';
import { AndroidBackStack, hostBackStackEnv } from '../../../ui/androidBackStack';
import { EditorAppsCache } from '../../../files/editorAppsCache';
import { createRemoteUpdateStore } from '../../../../remote/controller/remoteUpdate';
import { idleRemoteMode } from '../../../../remote/controller/testing/idleRemoteMode';
import { createLatestVersionReader } from '../../../../remote/controller/latestVersion';
import { dockedTerminalSurface, TerminalSurfaces } from '../../terminal/terminalPane';
import { activeComputerSwitch, type ActiveComputerPort } from '../../../../core/computer/activeComputer';
import { WorkspacePicker } from '../../../../core/workspace/actions';
import type { Workspace } from '../../../../core/workspace/workspaces';
import type { StoredWorkspace } from '../../../../agent/workspaces/workspaceRecords';
import type { CommitModel } from '../../git/commitMessage';
import { ToolGroupState } from '../../../../agent/tools/registry';
import { localSkillsPlatform } from '../../../../skills/pageEnvironment';
import { localVisualLevelControl } from '../../visual/levelControl';
import type { McpPageEnvironment } from '../../../services/mcpPageEnvironment';
import { SchedulerEngine } from '../../../../agent/scheduler/schedulerEngine';
import type { SchedulerRuntime } from '../../../../agent/scheduler/schedulerRuntime';
import { testNotificationRuntime } from '../../../../agent/notify/testing/runtime';
import { createHookEngine, HookEngineCore } from '../../../../agent/hooks/hookEngine';
import type { HookRuntime } from '../../../../agent/hooks/hookRuntime';
import { HookTrust } from '../../../../agent/hooks/hookTrust';
import { HookNotices } from '../../../../model/service/hookNotices';
import { unavailableVoiceInput } from '../../../../core/device/voiceInput';
import { PUBLIC_SKILL_IMPORT_HOSTS } from '../../../../model/service/environment';
import { CrashRecovery } from '../../../../core/crash/webviewCrash';
import { MachineInfoCache } from '../../../../core/bridge/bridge';
import { testSkills } from '../../../../../test/skillsDisk';
import { emptyBoardsRuntime } from '../../../../../test/memoryBoards';
import { PageMemoryStorage } from '../../../../core/boot/persistence';

export function memoryDoc(): DocStore {
  let value: unknown = null;
  return { load: async () => structuredClone(value), save: async (doc) => void (value = structuredClone(doc)) };
}

const exists = (path: string) => {
  try {
    return statSync(path).isDirectory();
  } catch {
    return false;
  }
};

export function newStore(): WorkspacesStore {
  return new WorkspacesStore({
    store: memoryDoc(),
    meta: new SessionMeta(memoryDoc()),
    conversationWorkspace: async () => undefined,
    setConversationWorkspace: async () => undefined,
    probeDir: async (path) => {
      if (!exists(path)) throw new Error(`missing: ${path}`);
    },
  });
}

/** The real inspector over the store's document and the disk; counts its calls. */
export function countingInspector(store: WorkspacesStore, sessions = { total: 2, running: 0 }) {
  const calls: string[] = [];
  const sources: InspectorSources = {
    loadWorkspaces: () => store.loadWorkspaces(),
    rootExists: async (path) => exists(path),
    sandboxEnforced: () => true,
    shellsCanRun: () => true,
    projectRules: (roots) => loadProjectRules(roots, diskRuleReader),
    projectSkills: async () => ({ project: [], shadowed: [], errors: [] }),
    installedSkillsEnabled: async () => 0,
    mcpCatalog: async (roots) => ({ servers: [], perRoot: roots.map((r) => ({ root: r.path, names: [] })) }),
    hooks: async () => ({ project: [], global: 0, warnings: [] }),
    languageServers: async () => [],
    sessions: async () => sessions,
    now: () => Date.now(),
  };
  const inspect = (id: string): Promise<WorkspaceInspection> => {
    calls.push(id);
    return inspectWorkspace(id, sources);
  };
  return { inspect, calls };
}

/** The panel's services over a real store; the inspection is the real inspector unless one is given. */
export function panelEnv(
  store: WorkspacesStore,
  overrides: Partial<WorkspacePanelEnvironment> & { inspect?: (id: string) => Promise<WorkspaceInspection> } = {},
): WorkspacePanelEnvironment {
  const { inspect = countingInspector(store).inspect, ...rest } = overrides;
  return {
    store,
    inspections: new InspectionCache({ inspect }),
    runningCount: () => 0,
    dirMissingReason: async (path) => (exists(path) ? null : 'No such directory'),
    shellCanRun: () => true,
    sandboxEnforced: () => true,
    ...rest,
  };
}

/** A commit-message model with no model picked: generating says so. */
export const NO_COMMIT_MODEL: CommitModel = {
  choose: async () => undefined,
  send: async () => {
    throw new Error('no model is picked in this test');
  },
};

/** A scheduler with no stored tasks and no run callback; `initialize` only reads its (empty) document. */
export function memoryScheduler(
  engine = new SchedulerEngine({ store: { load: async () => undefined, save: async () => undefined } }),
): SchedulerRuntime {
  return { engine, initialize: () => engine.reload() };
}

/** A hook engine whose trust record lives in memory; nothing is trusted yet. */
export function memoryHooks(): HookRuntime {
  const trust = new HookTrust(memoryDoc());
  const core = new HookEngineCore({ trust, os: 'linux' });
  const settings = new PageMemoryStorage();
  return {
    core,
    trust,
    engine: createHookEngine(core),
    notices: new HookNotices(() => settings),
    currentRoots: async () => [],
  };
}

/** The MCP page's environment for a test: no workspace, the tool group on, commands run here. */
export function testMcpPage(overrides: Partial<McpPageEnvironment> = {}): McpPageEnvironment {
  const none = () => () => undefined;
  return {
    workspaceRoots: () => [],
    subscribeWorkspaces: none,
    toolGroupOn: () => true,
    setToolGroupOn: () => undefined,
    subscribeToolGroups: none,
    share: () => undefined,
    ...overrides,
  };
}

const workspaceOf = (w: StoredWorkspace): Workspace => ({
  id: w.id,
  name: w.name,
  roots: w.roots.map((r) => ({ path: r.path, ...(r.name ? { name: r.name } : {}) })),
});

/** The folder pickers over `store`, on the computer `computer` says. */
export function workspacePickerOver(store: WorkspacesStore, computer: ActiveComputerPort): WorkspacePicker {
  return new WorkspacePicker(
    {
      loadWorkspacesDoc: async () => {
        const doc = await store.loadWorkspaces();
        return { workspaces: doc.workspaces.map(workspaceOf), currentId: doc.currentId };
      },
      createWorkspace: async (roots, name) =>
        workspaceOf(await store.createWorkspace(Array.isArray(roots) ? roots : [roots], name)),
      setCurrentWorkspace: (id) => store.setCurrentWorkspace(id),
      replaceFirstRoot: async (id, path) => {
        const updated = await store.replaceFirstRoot(id, path);
        return updated ? workspaceOf(updated) : null;
      },
    },
    computer,
  );
}

/** The view's services for a test that renders screens around the panel, over a real store. */
export function viewServicesOver(store: WorkspacesStore = newStore(), extra: Partial<ViewServices> = {}): ViewServices {
  const computer = extra.computer ?? activeComputerSwitch();
  const settings = extra.settings ?? new PageMemoryStorage();
  return {
    computer,
    workspacePanel: panelEnv(store),
    workspacePicker: workspacePickerOver(store, computer),
    commitModel: NO_COMMIT_MODEL,
    baselineStats: async () => ({ rows: 0, bytes: 0 }),
    sessionMeta: new SessionMeta(memoryDoc()),
    skillsPage: {
      toolGroups: new ToolGroupState(),
      platform: localSkillsPlatform,
      agentEnabled: async () => true,
      downloads: { hosts: PUBLIC_SKILL_IMPORT_HOSTS, retryDelays: [0, 0] },
    },
    skills: testSkills(),
    boards: emptyBoardsRuntime(),
    scheduler: memoryScheduler(),
    notifications: testNotificationRuntime().runtime,
    hooks: memoryHooks(),
    visualLevelChoice: localVisualLevelControl(new ToolGroupState()),
    mcpPage: testMcpPage(),
    backStack: new AndroidBackStack(hostBackStackEnv),
    terminalSurface: new TerminalSurfaces(dockedTerminalSurface),
    editorApps: new EditorAppsCache(),
    voiceInput: unavailableVoiceInput('microphone'),
    remoteMode: idleRemoteMode(),
    remoteUpdates: createRemoteUpdateStore({
      link: () => undefined,
      subscribePeer: () => () => undefined,
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      now: () => Date.now(),
    }),
    // No executor code in these tests: requesting it loads nothing.
    executor: new PageExecutor(async () => undefined),
    latestVersions: createLatestVersionReader(async () => null),
    crashRecovery: new CrashRecovery(settings),
    machine: new MachineInfoCache(),
    // The service under the page's own "/api", as a plain browser page has it.
    api: new ApiClient({ adapter: webAdapter() }),
    // Signed out: the composer's and the model picker's occasions read nothing.
    accountRefresh: new FocusRefresh({ signedIn: () => false, refreshAccount: async () => undefined }),
    localNetwork: new LocalNetworkPermission(),
    settings,
    ...extra,
  };
}

/** A `render` wrapper that hands a screen the view's services, as the app's root does. */
export function servicesWrapper(services: ViewServices = viewServicesOver()) {
  return function WithServices({ children }: { children?: ReactNode }) {
    return createElement(ServicesProvider, { services }, children);
  };
}
