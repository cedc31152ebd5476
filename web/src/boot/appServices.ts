/**
 * The composition root of the page: `composeApp` hands each layer, lowest first, the services it
 * needs, and builds one workspaces store, one set of approval queues, one agent runtime and one
 * chat store, shared by start-up, the screens and the dispatcher. Everything here is wiring; the
 * behaviour lives in the modules it connects.
 */
import { localNative } from '../core/host/callNative';
import { visualLevelControl, type VisualLevelControl } from '../agent/run/visualLevel';
import { hostSkillPrefs } from '../skills/store';
import { hostProjectSkillPrefsFile } from '../skills/projectSkills';
import { createSkillsServices } from '../skills/services';
import { localVisualLevelControl } from '../view/workbench/visual/levelControl';
import { remotePendingMirror } from '../agent/run/remotePendingMirror';
import { installChatStoreNotifications } from '../agent/run/chatNotifications';
import { controlledComputerView, pageRemoteMode, selectionFollowing } from './controllerWiring';
import { accountDeviceList, type PhoneScreenServices } from '../shell/phone/phoneDevices';
import { updateStore } from '../core/update/updateStore';
import { CrashRecovery } from '../core/crash/webviewCrash';
import { activeMachineFacts, MachineInfoCache, type MachineInfoReader } from '../core/bridge/bridge';
import { FocusRefresh } from '../model/service/focusRefresh';
import { createBoardsRuntime, desktopBoardDeps, hostWorkspaces } from '../boards';
import { registerSessionsBuiltin } from '../boards/builtins';
import { BOARD_ACTIONS_SESSION } from '../boards/runs';
import { createBoardPromptStarter } from '../boards/prompt';
import type { ShellServices, WorkspaceServices } from '../shell/services';
import { QuitHandshake } from '../core/shell/quit';
import { LocalNetworkPermission } from '../core/network/localNetwork';
import { ComposerDraftBook, NewChatDraft, randomConversationId } from '../shell/composer/draftStore';
import { ComposerDrafts } from '../shell/composer/composerDrafts';
import { ActionApprovals } from '../agent/approvals/actionApprovals';
import type { AgentApprovals } from '../agent/approvals/approvals';
import { QuestionQueue } from '../agent/approvals/questions';
import { ShellGate } from '../agent/approvals/shellGate';
import { Baselines } from '../agent/changes/baselines';
import { InterjectionQueue } from '../agent/loop/interjections';
import type { AgentRuntime } from '../agent/loop/runtime';
import type { ApprovalMode } from '../agent/tools/context';
import { ToolGroupState, type ToolGroupId } from '../agent/tools/registry';
import type { TurnSettings } from '../agent/turn';
import { WorkspacesStore, type StoredWorkspace } from '../agent/workspaces/workspacesStore';
import { SessionMeta, type DocStore } from '../agent/workspaces/sessionMeta';
import {
  conversationRunManager,
  createDispatcher,
  installRunShutdown,
  type ConversationRunManager,
  type Dispatcher,
} from '../agent/run/runManager';
import { createChatStore } from '../agent/run/chatStore';
import type { ChatStore, SessionMessage } from '../agent/run/chatState';
import { createAppReviewer, guardianReviewer, registerReviewer, type ReviewerModel } from '../agent/run/guardian';
import type { LocalAgentBinding } from '../agent/run/turnEngineContract';
import { AGENTS_FILE, AGENTS_KEY, AGENTS_STORAGE_KEY, AgentsDocuments } from '../agent/agents/agentsPersistence';
import { extensionSetupSlot } from '../agent/browser/extensionSetup';
import type { ExtensionSetupSlot } from '../agent/inspect/extensionSetup';
import {
  defaultInspectorSources,
  inspectWorkspaceAnywhere,
  RemoteInspection,
  type InspectorSources,
  type WorkspaceInspection,
} from '../agent/inspect/inspector';
import { inspectProjectSkills, installedSkillsEnabled } from '../skills/inspectorSkills';
import type { SkillDownloads } from '../skills/webImport';
import { platformFacts } from './platformFacts';
import { fetchServerAgentSkills } from '../agent/inspect/serverSkills';
import type { ViewServices } from '../view/services/ServicesProvider';
import { AndroidBackStack, hostBackStackEnv } from '../view/ui/androidBackStack';
import { EditorAppsCache } from '../view/files/editorAppsCache';
import { createLatestVersionReader } from '../remote/controller/latestVersion';
import { remoteUpdateFlow } from '../remote/controller/remoteUpdateFlow';
import { PageExecutor } from '../remote/executor/pageControl';
import { dockedTerminalSurface, TerminalSurfaces } from '../view/workbench/terminal/terminalPane';
import { createAgentsStore, type AgentsStore } from '../agent/agents/agentsStore';
import { agentForSession } from '../agent/agents/agentsDocument';
import type { AgentDefinition } from '../core/settings/builtinAgents';
import { HookEngineCore } from '../agent/hooks/hookEngine';
import {
  engineWithNotices,
  listenBackgroundTaskEnd,
  runConfigChangeHooks,
  type HookRuntime,
} from '../agent/hooks/hookRuntime';
import { createHookPromptRunner, judgeModelsOf } from '../agent/hooks/hookPromptRunner';
import { HookTrust } from '../agent/hooks/hookTrust';
import { HookNotices } from '../model/service/hookNotices';
import { ALWAYS_ASKED_KINDS } from '../agent/tools/managementKinds';
import { NotificationCentre } from '../agent/notify/notificationCentre';
import { NotificationPrefsStore } from '../agent/notify/notificationPrefs';
import type { NotificationInput } from '../agent/notify/notificationTypes';
import { PresenceTracker, type NotificationRuntime } from '../agent/notify/notifyRuntime';
import { exitStatusText, notificationTemplates, turnEndNotification } from '../agent/notify/templates';
import { SchedulerEngine } from '../agent/scheduler/schedulerEngine';
import { schedulerUsageReporter } from '../agent/scheduler/schedulerUsage';
import { createScheduledRun, turnReportOf } from '../agent/scheduler/schedulerRun';
import type { SchedulerRuntime } from '../agent/scheduler/schedulerRuntime';
import { sessionEndHandler } from '../core/conversations/sessionEndHook';
import { dirMissingReason, lspCommands, type LspCommands } from '../core/bridge/bridge';
import { localConversations, type LocalConversations } from '../core/conversations/localConversations';
import { getHost, hasNativeHost, hostKind } from '../core/host/nativeHost';
import type { PageStorage } from '../core/boot/persistence';
import { uiStore } from '../core/settings/uiStore';
import type { Workspace } from '../core/workspace/workspaces';
import { WorkspacePicker } from '../core/workspace/actions';
import { requireParts, type PartNames } from '../core/boot/requireParts';
import { browserVoiceCaptureDeps } from '../core/device/voiceCapture';
import { voiceInputOf } from '../core/device/voiceInput';
import { createModelTransport, modelTransportConfig, type ModelTransport } from '../model';
import { gatewayTransportParts } from '../model/gateways';
import type { GatewayStore } from '../model/gateways/store';
import { serviceEnvironment } from '../model/service/seams';
import { PUBLIC_SKILL_IMPORT_HOSTS } from '../model/service/environment';
import { remoteSettingsView } from '../remote/controller/remoteSettingsView';
import { RemoteSources } from '../remote/controller/remoteSources';
import type { RemoteModeController } from '../remote/controller/remoteMode';
import {
  mcpPageOf,
  screenServicesOf,
  workspacePanelOf,
  workspacesFromStore,
  type SwitchableApprovals,
} from './shellServices';
import { rebindToStoredBinding } from './storedBinding';
import {
  agentModelChoice,
  buildSendContext as buildCatalogContext,
  createModelCatalog,
  fetchGroups,
  imageModelBinding,
  kvDocBackend,
  lookupModelCapability,
  resolveTaskModels,
  serverConfig,
  videoModelBinding,
  wireCatalog,
  type CatalogAccount,
  type DocBackend,
  type ModelCatalog,
  type QueryClientLike,
  type UserRecord,
} from '../model/catalog';
import {
  ApiClient,
  browserLoginStore,
  createAuthService,
  createAuthStore,
  createSecretStore,
  memorySecretBackend,
  nativeSecretBackend,
  resetOnSignIn,
  RuntimeTokens,
  type AccountHooks,
  type AuthStore,
  type SecretStore,
} from '../model/service';
import { onDemand } from '../core/onDemand';
import type { ComputerMcp } from '../core/computer/computerMcp';
import { localMcp } from '../agent/mcp/mcpClient';
import { hostMcpPrefsBackend, LocalMcpPrefs } from '../agent/mcp/mcpPrefs';
import {
  activeComputerSwitch,
  followControlledComputer,
  localComputer,
  type ActiveComputerSwitch,
  type ControlledComputerSource,
} from '../core/computer/activeComputer';

/** The model the user picked in the composer. */
export interface ModelChoice {
  model: string;
  groupCode: string;
  effort?: string;
}

/** Where the small documents of the page live; the host's key-value files unless a test says otherwise. */
export type DocStoreFactory = (file: string, key: string, storageKey: string) => DocStore;

export interface AppServicesOptions {
  conversations?: LocalConversations;
  /** The service client; the page's own unless a test hands another. */
  api?: ApiClient;
  /** The secret store; the desktop host's (memory without one) unless a test hands another. */
  secrets?: SecretStore;
  runManager?: ConversationRunManager;
  docStore?: DocStoreFactory;
  /** Replaces the model road (tests that script the model without a service). */
  send?: AgentRuntime['send'];
  /** Replaces the installed and project skills of each turn. */
  loadSkills?: AgentRuntime['loadInstalledSkills'];
  now?: () => number;
  /** Fetches the agent's code; the page imports `./localAgent` (tests hand slow or failing loads). */
  agentCode?: () => Promise<Pick<typeof import('./localAgent'), 'createLocalAgent'>>;
  /** The active computer's switch; the root follows the controlled computer with it. */
  computer?: ActiveComputerSwitch;
  /** This computer's MCP servers; their decisions in the page's own record unless a test hands its own. */
  mcp?: ComputerMcp;
}

/**
 * Every service of the page, built once by `composeApp`; the screens read it through
 * `ServicesProvider`. The executor serves the whole composed page, so `composeApp` adds it.
 */
export interface AppServices extends Omit<ViewServices, 'executor'> {
  /** The account's model catalog: binding groups, capabilities, the model selection. */
  catalog: ModelCatalog;
  /** The model road: the service's gateway and the user's gateways, retries, metering. */
  transport: ModelTransport;
  /** The page's device tokens, one per service group. */
  tokens: RuntimeTokens;
  conversations: LocalConversations;
  workspaces: WorkspacesStore;
  /** The workspaces store as the screens and the MCP page read it: a document snapshot kept fresh. */
  screenWorkspaces: WorkspaceServices;
  sessionMeta: SessionMeta;
  /** The agents document ("agents.json") and the screens' store over it. */
  agents: AgentsDocuments;
  agentsStore: AgentsStore;
  /** The browser-extension setup dialog's one pending request. */
  extensionSetup: ExtensionSetupSlot;
  inspector: InspectorSources;
  /** The stores that follow a controlled computer, installed while this device controls it. */
  remoteSources: RemoteSources;
  /** Who inspects while this device controls another; the remote link sets it. */
  remoteInspection: RemoteInspection;
  /** Inspects a workspace here, or on the controlled computer in remote mode. */
  inspect(workspaceId: string): Promise<WorkspaceInspection>;
  baselines: Baselines;
  approvals: AgentApprovals;
  /**
   * What the agent shares with the rest of the page from boot: the model road and tokens, the
   * inbox of running turns (notes, queued messages) and the tool groups.
   */
  runtime: Pick<AgentRuntime, 'send' | 'deviceToken' | 'interjections' | 'toolGroups'>;
  /**
   * This device's agent (tool services, full runtime, subagents), its code loaded on the first
   * call; concurrent calls share the load, and after a failed one the next call tries again.
   */
  localAgent: () => Promise<LocalAgentBinding>;
  /** Posts to the notification centre. */
  postNotification: (n: NotificationInput) => void;
  toolGroups: ToolGroupState;
  /** The visual level of answers over the settings, the visualize tool group and its skill. */
  visualLevel: VisualLevelControl;
  chat: ChatStore;
  /** The conversations' runs: which are running, and word when that changes. */
  runManager: ConversationRunManager;
  /** Starts turns on the chat store for callers outside the screens. */
  dispatcher: Dispatcher;
  /** The hook engine, its trust record and the agent's view of it. */
  hooks: HookRuntime;
  /** The notification centre, its preferences and the presence it decides by. */
  notifications: NotificationRuntime;
  /** Scheduled tasks; started by the root layout's scheduler host. */
  scheduler: SchedulerRuntime;
  /** The send record of a picked model (the chat store's context). */
  buildSendContext(choice: ModelChoice, sessionId?: string): TurnSettings;
  /** The workspaces as the start-up's default-workspace step and the folder pickers change them. */
  workspaceActions: {
    loadWorkspacesDoc(): Promise<{ workspaces: Workspace[]; currentId: string }>;
    createWorkspace(roots: string | string[], name: string): Promise<Workspace | null>;
    setCurrentWorkspace(id: string): Promise<void>;
    replaceFirstRoot(workspaceId: string, path: string): Promise<Workspace | null>;
  };
  /** The language-server commands, sent with the approvals the root was handed. */
  lsp: LspCommands;
  /** Settles once the persisted tool groups and workspace modes are read. */
  ready: Promise<void>;
  /** The start-up crash decision and what it leaves (the crash page, the recovery toast). */
  crashRecovery: CrashRecovery;
  /**
   * The composer's unsent drafts, kept in the settings storage (with the new-conversation page's
   * id) and following a controlled computer's; `drafts` is the composer's view of them.
   */
  composerDrafts: ComposerDrafts;
  drafts: ComposerDraftBook;
  /** The active computer's facts, each computer's shared for a minute per workspace. */
  machine: MachineInfoReader;
  /** Reads the account and the model groups again on window focus, composer focus and turn ends. */
  accountRefresh: FocusRefresh;
  /**
   * This computer's MCP servers: the agent's, and the decisions a controller reads here. The
   * screens read the active computer's (`computer.current().mcp`).
   */
  mcp: ComputerMcp;
  /** The quit handshake: the work the page finishes before the shell exits (the boot step installs it). */
  quit: QuitHandshake;
}

/** Skills come from the public hosts; a download is tried three times, 0.4 s and then 0.8 s apart. */
const SKILL_DOWNLOADS: SkillDownloads = { hosts: PUBLIC_SKILL_IMPORT_HOSTS, retryDelays: [400, 800] };

function docStoreOf(backend: DocBackend): DocStore {
  return { load: () => backend.read(), save: (doc) => backend.write(doc) };
}

const hostDocStore: DocStoreFactory = (file, key, storageKey) => docStoreOf(kvDocBackend(file, key, storageKey));

export function toWorkspace(stored: StoredWorkspace): Workspace {
  return {
    id: stored.id,
    name: stored.name,
    roots: stored.roots.map((r) => ({ path: r.path, ...(r.name ? { name: r.name } : {}) })),
    ...(stored.archivedAt !== undefined ? { archived: true } : {}),
    ...(stored.security ? { security: stored.security } : {}),
  };
}

/** The signed-in account of the given store as the catalog's functions read it, or nothing. */
function userOf(auth: Pick<AuthStore, 'getState'>): UserRecord | undefined {
  return (auth.getState().user ?? undefined) as unknown as UserRecord | undefined;
}

/**
 * The chat store's context of a picked model: the catalog's binding (capability, parameters, task
 * models) in the field shapes the turn engine reads.
 */
export function sendContextFor(
  catalog: ModelCatalog,
  currentUser: () => UserRecord | undefined,
  picked: ModelChoice,
  localRuntime: boolean,
  agent?: AgentDefinition,
): TurnSettings {
  const user = currentUser();
  const ui = uiStore.getState();
  const groups = catalog.bindingGroups();
  // An agent preset with a model of its own (or a preference) runs on that model.
  const choice: ModelChoice = agent
    ? { ...picked, ...agentModelChoice({ user, agent, groups, model: picked.model, groupCode: picked.groupCode }) }
    : picked;
  const { cap, modelFunc } = lookupModelCapability(catalog.binding, choice.model, choice.groupCode);
  const taskModels = resolveTaskModels({
    user,
    groups,
    model: choice.model,
    groupCode: choice.groupCode,
    overrides: ui.taskModels,
    gatewayModel: catalog.binding.gatewayModel,
    ...(agent ? { agent } : {}),
  });
  const built = buildCatalogContext({
    user,
    model: choice.model,
    groupCode: choice.groupCode,
    ...(cap ? { cap } : {}),
    ...(modelFunc !== undefined ? { modelFunc } : {}),
    ...(ui.enabledSkills ? { enabledSkills: ui.enabledSkills } : {}),
    ...(choice.effort ? { effortSetting: choice.effort } : {}),
    localRuntime,
    ...(taskModels ? { taskModels } : {}),
    ...(agent ? { agent } : {}),
  });
  const context: TurnSettings = {
    model: built.model,
    groupCode: built.groupCode,
    params: built.params as TurnSettings['params'],
    searchOn: built.searchOn,
    webEnabled: built.webEnabled,
    localRuntime,
    visualLevel: ui.visualLevel,
  };
  if (built.cap) context.cap = built.cap;
  if (typeof built.modelFunc === 'string') context.modelFunc = built.modelFunc;
  if (built.effortSetting) context.effortSetting = built.effortSetting;
  if (built.agentSkills) context.agentSkills = { all: false, ...built.agentSkills };
  if (built.toolsOff) context.toolsOff = true;
  if (built.hooksOff) context.hooksOff = true;
  if (built.taskModels) context.taskModels = built.taskModels as TurnSettings['taskModels'];
  context.imageModel = imageModelBinding(user, groups, ui.imageModel, ui.imageModelGroup);
  context.videoModel = videoModelBinding(user, groups, ui.videoModel, ui.videoModelGroup);
  return context;
}

/** Persists the switched-off tool groups in "tool-groups.json" (key "disabled"). */
function persistedToolGroups(store: DocStore): { state: ToolGroupState; ready: Promise<void> } {
  const state = new ToolGroupState();
  let loading = true;
  const ready = store
    .load()
    .then((stored) => {
      if (!Array.isArray(stored)) return;
      for (const id of stored) {
        if (typeof id !== 'string') continue;
        try {
          state.setGroupEnabled(id as ToolGroupId, false);
        } catch {
          // an id this build does not know, or the base group: ignored
        }
      }
    })
    .catch(() => undefined)
    .finally(() => {
      loading = false;
    });
  state.onChange(() => {
    if (!loading)
      void store.save(state.disabledGroups()).catch((error: unknown) => console.warn('tool groups not saved', error));
  });
  return { state, ready };
}

/** The notification centre with its preferences, presence and the desktop's outlets. */
function createNotificationRuntime(
  docStore: DocStoreFactory,
  now: () => number,
  settings: Storage,
): NotificationRuntime {
  const presence = new PresenceTracker();
  const notificationPrefs = new NotificationPrefsStore(() => settings);
  return {
    centre: new NotificationCentre({
      store: docStore('notifications.json', 'items', 'quorvik.notifications'),
      prefs: notificationPrefs,
      now,
      presence: () => presence.current(),
      system: (n) => getHost().notifications.show(n),
      attention: () => getHost().notifications.requestAttention(),
      badge: (count) => getHost().notifications.setBadge(count),
    }),
    prefs: notificationPrefs,
    presence,
    permission: () => getHost().notifications.permission(),
    now,
  };
}

/**
 * The shell gate, the action approvals and the question queue. The gate reads a workspace's mode
 * from `modes`, the snapshot the workspaces store keeps current, and pins a changed mode there first.
 */
function createApprovals(workspaces: WorkspacesStore, modes: Map<string, ApprovalMode>): AgentApprovals {
  const alwaysStore = {
    load: () => uiStore.getState().approvalAlways ?? [],
    save: (kinds: string[]) => uiStore.getState().setApprovalAlways(kinds),
  };
  return {
    shell: new ShellGate({
      reviewer: () => guardianReviewer,
      currentMode: (workspaceId) => modes.get(workspaceId),
      pinMode: (workspaceId, mode) => {
        modes.set(workspaceId, mode);
        void workspaces
          .pinApprovalMode(workspaceId, mode)
          .catch((error: unknown) => console.warn('approval mode not saved', error));
      },
    }),
    actions: new ActionApprovals({
      modeOf: async (sessionId) =>
        (await workspaces.resolveSessionWorkspace(sessionId))?.security.approvalMode ?? 'ask',
      reviewer: () => guardianReviewer,
      alwaysStore,
      forcedPromptKinds: ALWAYS_ASKED_KINDS,
    }),
    questions: new QuestionQueue(),
  };
}

/** Scheduled tasks: the engine on its store document, whose runs go through the dispatcher. */
function createSchedulerRuntime({
  docStore,
  now,
  dispatcher,
  postNotification,
  sendContext,
  lastAnswer,
  conversations,
  telemetry,
  api,
  tokens,
  currentUser,
  settings,
}: {
  docStore: DocStoreFactory;
  now: () => number;
  dispatcher: Dispatcher;
  postNotification: (n: NotificationInput) => void;
  sendContext: (choice: { model: string; groupCode: string }) => ReturnType<typeof sendContextFor>;
  lastAnswer: (sessionId: string) => SessionMessage | undefined;
  conversations: LocalConversations;
  telemetry: (event: string, payload: Record<string, unknown>) => void;
  api: () => ApiClient;
  tokens: Pick<RuntimeTokens, 'resolve'>;
  currentUser: () => UserRecord | undefined;
  settings: Storage;
}): SchedulerRuntime {
  const reportUsage = schedulerUsageReporter({
    telemetry,
    hostKind,
    storage: () => settings,
    report: async () => {
      const group = currentUser()?.settings?.groupCode;
      const token = await tokens.resolve(api(), typeof group === 'string' && group ? group : undefined);
      return api().reportQuorvikTask('cron_created', token);
    },
  });
  const schedulerEngine = new SchedulerEngine({
    store: docStore('scheduler.json', 'doc', 'quorvik.scheduled-tasks'),
    now,
    onCreate: () => void reportUsage(),
  });
  let started: Promise<void> | null = null;
  const start = async () => {
    schedulerEngine.setRunCallback(
      createScheduledRun({
        dispatchTurn: (sessionId, input, context) => dispatcher.dispatchTurn(sessionId, input, context),
        turnContext: (task) => {
          const settings = currentUser()?.settings;
          const model = task.model ?? settings?.model;
          if (!model) return null;
          const groupCode = task.groupCode ?? (task.model ? undefined : settings?.groupCode) ?? 'default';
          return sendContext({ model, groupCode });
        },
        report: (sessionId) => turnReportOf(lastAnswer(sessionId)),
        post: postNotification,
        now,
      }),
    );
    schedulerEngine.setAutoArchive({
      list: () => conversations.list(),
      archive: (id) => conversations.setArchived(id, true),
    });
    await schedulerEngine.start();
    schedulerEngine.scheduleArchivePass();
  };
  return {
    engine: schedulerEngine,
    initialize: () => (started ??= start()),
  };
}

/**
 * Hooks: the engine and its trust record, the notices it posts, the background-task ends it hears
 * and the session ends the conversations report. Hook output meant for the model joins `interjections`.
 */
function createHookRuntime({
  docStore,
  now,
  workspaces,
  conversations,
  interjections,
  postNotification,
  settings,
}: {
  docStore: DocStoreFactory;
  now: () => number;
  workspaces: WorkspacesStore;
  conversations: LocalConversations;
  interjections: InterjectionQueue;
  postNotification: (n: NotificationInput) => void;
  settings: Storage;
}): { hooks: HookRuntime; hookCore: HookEngineCore } {
  const queueHookContext = (sessionId: string | undefined, entry: { hookName: string; event: string; text: string }) =>
    interjections.addAsyncHookOutput(sessionId, { event: entry.event, hookName: entry.hookName, text: entry.text });
  const hookTrust = new HookTrust(docStore('hooks-trust.json', 'doc', 'quorvik.hooksTrust'));
  const hookCore = new HookEngineCore({
    enabled: () => uiStore.getState().hooksEnabled !== false,
    trust: hookTrust,
    queueContext: queueHookContext,
    run: { notify: (n) => postNotification({ ...n, target: n.target ?? {} }), now },
  });
  const notices = new HookNotices(() => settings);
  const hooks: HookRuntime = {
    core: hookCore,
    trust: hookTrust,
    engine: engineWithNotices(hookCore, hookTrust, postNotification, notices),
    notices,
    currentRoots: async () => {
      const doc = await workspaces.loadWorkspaces();
      return doc.workspaces.find((w) => w.id === doc.currentId)?.roots.map((r) => r.path) ?? [];
    },
  };
  // Configuration writes anywhere on the page (skills, hooks files, workspaces) run the ConfigChange hooks.
  runConfigChangeHooks(hookCore);
  void listenBackgroundTaskEnd(hookCore, queueHookContext, (run, exit) =>
    postNotification({
      kind: 'background.exit',
      runId: exit.runId,
      ...notificationTemplates.backgroundExit(
        run.description || run.command,
        run.kind === 'monitor' ? 'monitor' : 'background',
        exitStatusText(exit.exitCode, exit.stoppedReason),
      ),
      target: run.sessionId ? { sessionId: run.sessionId } : {},
      dedupeKey: `background:${exit.runId}`,
    }),
  ).catch(() => undefined);
  conversations.setSessionEndHandler(
    sessionEndHandler({
      loadWorkspacesDoc: async () => ({ workspaces: (await workspaces.loadWorkspaces()).workspaces.map(toWorkspace) }),
      dispatch: (event, call) => hooks.engine.dispatch(event, call),
    }),
  );
  return { hooks, hookCore };
}

/**
 * The page's services over the model catalog the root built; `lspTrusted` answers the language
 * servers this device approved, `settings` is the page's settings storage.
 */
export function createAppServices(
  { catalog, transport, tokens }: ModelLayer,
  options: AppServicesOptions & {
    auth: AuthStore;
    api: ApiClient;
    secrets: SecretStore;
    reissueRefreshToken: () => Promise<void>;
  },
  lspTrusted: () => string[] | undefined,
  settings: Storage,
): AppServices {
  const { auth } = options;
  const currentUser = () => userOf(auth);
  const conversations = options.conversations ?? localConversations;
  const client = options.api;
  const api = () => client;
  const docStore = options.docStore ?? hostDocStore;
  const now = options.now ?? Date.now;
  const machine = new MachineInfoCache();
  const quit = new QuitHandshake();
  const localNetwork = new LocalNetworkPermission();
  const newChat = new NewChatDraft();
  const composerDrafts = new ComposerDrafts({ storage: () => settings, keepNewChatId: true, newChat });
  const runManager = options.runManager ?? conversationRunManager;
  const mcp = options.mcp ?? localMcp(new LocalMcpPrefs(hostMcpPrefsBackend()));
  const computer = options.computer ?? activeComputerSwitch(localComputer(conversations, mcp));
  // Coming back to the window, focusing the composer or the model picker, and a turn's end
  // refresh the account and the model groups when they are older than the occasion allows.
  const accountRefresh = new FocusRefresh({
    signedIn: () => auth.getState().status === 'authenticated',
    refreshAccount: () => auth.getState().refreshAccount(),
    refreshCatalog: async () => {
      const uid = auth.getState().user?.uid;
      if (uid === undefined || uid === null) return;
      await fetchGroups(api() as never, String(uid));
      auth.getState().reapplyClientView();
    },
  });

  const sessionMeta = new SessionMeta(
    docStore('session-meta.json', 'doc', 'quorvik.sessionTouch'),
    (sessionId, workspaceId) => conversations.setWorkspaceId(sessionId, workspaceId),
    now,
  );
  const workspaces = new WorkspacesStore({
    store: docStore('workspaces-v2.json', 'doc', 'quorvik.workspaces.v2'),
    legacyStore: docStore('workspaces.json', 'doc', 'quorvik.workspaces'),
    meta: sessionMeta,
    conversationWorkspace: async (sessionId) => (await conversations.loadRow(sessionId))?.workspaceId || undefined,
    setConversationWorkspace: (sessionId, workspaceId) => conversations.setWorkspaceId(sessionId, workspaceId),
    backfillConversations: async (workspaceId) => {
      const { importedIds } = await conversations.backfillWorkspaceId(workspaceId);
      return [...importedIds];
    },
    probeDir: async (path) => {
      const reason = await dirMissingReason(path);
      if (reason) throw new Error(reason);
    },
    hooks: () => hooks.engine,
    now,
  });

  // This page's control of another computer; the conversation store follows it first.
  const remoteSources = new RemoteSources();
  const remoteMode = pageRemoteMode({
    sources: remoteSources,
    conversations,
    api: client,
    auth,
    secrets: options.secrets,
    tokens,
    drafts: composerDrafts,
    reloadLocal: async () => void (await workspaces.reloadWorkspaces()),
    applyRemoteMessagePatch: (sessionId, key, patch) =>
      chat.useChatStore.getState().applyRemoteMessagePatch(sessionId, key, patch),
  });

  // The shell gate asks for a workspace's mode synchronously: a snapshot kept current by the store's notices.
  const modes = new Map<string, ApprovalMode>();
  const refreshModes = () =>
    workspaces
      .loadWorkspaces()
      .then((doc) => {
        modes.clear();
        for (const w of doc.workspaces) modes.set(w.id, (w.security ?? doc.defaults).approvalMode);
      })
      .catch(() => undefined);
  workspaces.subscribe(() => void refreshModes());

  const agents = new AgentsDocuments(docStore(AGENTS_FILE, AGENTS_KEY, AGENTS_STORAGE_KEY));
  const agentsStore = createAgentsStore(agents, now);

  const lsp = lspCommands(lspTrusted, () => localNative);
  const baselines = new Baselines({ db: () => getHost().sql.load('sqlite:quorvik.db'), now });
  const approvals = createApprovals(workspaces, modes);

  const notifications = createNotificationRuntime(docStore, now, settings);
  const postNotification = (n: NotificationInput) => void notifications.centre.post(n);

  const interjections = new InterjectionQueue();
  const { hooks, hookCore } = createHookRuntime({
    docStore,
    now,
    workspaces,
    conversations,
    interjections,
    postNotification,
    settings,
  });

  // Board prompt actions start turns as a conversation opened by hand would.
  const boardPrompts = createBoardPromptStarter({
    workspaceUsable: async (workspaceId) =>
      (await workspaces.loadWorkspaces()).workspaces.some((w) => w.id === workspaceId && !w.archivedAt),
    sessionWorkspace: async (sessionId) => (await workspaces.resolveSessionWorkspace(sessionId))?.id,
    bindWorkspace: (sessionId, workspaceId) => workspaces.bindSessionWorkspace(sessionId, workspaceId),
    newSessionId: randomConversationId,
    // The user's own model, as a conversation opened by hand would use.
    turnContext: (sessionId) => {
      const settings = currentUser()?.settings;
      if (!settings?.model) return null;
      const choice = { model: settings.model, groupCode: settings.groupCode || 'default' };
      return sendContextFor(
        catalog,
        currentUser,
        choice,
        localRuntime(),
        agentForSession(agentsStore.getState().doc, sessionId),
      );
    },
    start: (sessionId, input, context) => dispatcher.dispatchTurnAsync(sessionId, input, context),
  });
  const boards = createBoardsRuntime(
    desktopBoardDeps({
      now,
      workspaces: async () => hostWorkspaces(await workspaces.loadWorkspaces()),
      notify: postNotification,
    }),
    {
      authorize: (input) =>
        approvals.shell.authorize({
          policy: input.policy,
          workspace: {
            id: input.workspace.id,
            name: input.workspace.name,
            roots: input.workspace.roots,
            security: {
              approvalMode: input.workspace.approvalMode,
              sandboxMode: input.workspace.sandbox.mode,
              readScope: input.workspace.sandbox.readScope,
            },
          },
          cwd: input.cwd,
          command: input.command,
          sessionId: input.sessionId,
          toolId: 'workspace_board',
          reviewContext: input.reviewContext,
        }),
      reviewer: () => guardianReviewer,
      queueHookContext: (sessionId, entry) =>
        interjections.addAsyncHookOutput(sessionId, { event: entry.event, hookName: entry.hookName, text: entry.text }),
    },
    quit,
    boardPrompts,
  );
  workspaces.subscribe(() => boards.host.workspacesDidChange());
  registerSessionsBuiltin(
    boards.host,
    () => conversations.list(),
    (sessionId) => runManager.isRunning(sessionId),
  );

  const toolGroups = persistedToolGroups(docStore('tool-groups.json', 'disabled', 'quorvik.toolGroups'));
  const skills = createSkillsServices({ prefs: hostSkillPrefs(), projectPrefs: hostProjectSkillPrefsFile() }, computer);
  const setSkillEnabled = (id: string, on: boolean) => skills.installed.setEnabled(id, on);
  const runtime: AppServices['runtime'] = {
    send: options.send ?? ((request, retry) => transport.sendWithRetry(request, retry)),
    // A renewal that fails answers an empty key, so the transport gives up on the 401 instead of looping.
    deviceToken: async (groupCode, refresh) =>
      refresh ? ((await tokens.renew(api(), groupCode)) ?? '') : tokens.resolve(api(), groupCode),
    interjections,
    toolGroups: toolGroups.state,
  };
  // The tools, their schemas and the loop are fetched when the first turn (or anything else that
  // runs the agent) needs them, not at boot.
  const localAgent = onDemand(async () => {
    const { createLocalAgent } = await (options.agentCode ?? (() => import('./localAgent')))();
    return createLocalAgent({
      computer,
      conversations,
      workspaces,
      agents,
      approvals,
      hooks,
      scheduler: scheduler.engine,
      notifications,
      baselines,
      lsp,
      boards,
      localNetwork,
      chat,
      dispatcher,
      runtime,
      skills,
      ...(options.loadSkills ? { loadSkills: options.loadSkills } : {}),
      postNotification,
      api,
      tokens,
      reissueRefreshToken: options.reissueRefreshToken,
      modelRoad: transport,
      callerContext: (caller) =>
        sendContextFor(
          catalog,
          currentUser,
          { model: caller.model, groupCode: caller.groupCode ?? 'default' },
          localRuntime(),
        ),
      gatewaysEnabled: () => serverConfig.gatewaysEnabled(),
      skillDownloads: SKILL_DOWNLOADS,
      machine,
      mcp,
      settings,
      now,
    });
  });

  const localRuntime = () => getHost().kind !== 'web';
  // Board actions run outside any turn; their risky commands are judged by the application's
  // reviewer, on the "guardian" task model of the user's model (or that model itself).
  const reviewerModel = (): ReviewerModel | null => {
    const choice = judgeModelsOf(currentUser()).defaultModel;
    if (!choice) return null;
    const context = sendContextFor(catalog, currentUser, choice, localRuntime());
    const task = context.taskModels?.guardian;
    if (task) return task;
    return {
      model: context.model,
      ...(context.groupCode ? { groupCode: context.groupCode } : {}),
      ...(context.params ? { params: context.params } : {}),
    };
  };
  registerReviewer(BOARD_ACTIONS_SESSION, async (request, signal) => {
    const binding = await localAgent();
    const run = binding.run ?? (await import('../agent/loop/agentLoop')).runLocalAgent;
    return createAppReviewer({
      binding: { services: binding.services, runtime: binding.runtime, run },
      sessionId: BOARD_ACTIONS_SESSION,
      taskModel: reviewerModel,
    })(request, signal);
  });
  // Prompt hooks are judged through the same model road as the turns.
  hookCore.setHookPromptRunner(
    createHookPromptRunner({
      models: () => judgeModelsOf(currentUser()).models,
      defaultModel: () => judgeModelsOf(currentUser()).defaultModel,
      deviceToken: (groupCode, refresh) => runtime.deviceToken(groupCode, refresh),
      send: (request, retry) => runtime.send(request, retry),
    }),
  );
  const chat = createChatStore({
    conversations,
    api,
    computer,
    pendingMirror: remotePendingMirror,
    // The same inbox the running turns read: notes and queued messages reach the loop through it.
    pending: interjections,
    runManager,
    localAgent,
    questions: approvals.questions,
    settings: () => uiStore.getState(),
    resolveWorkspace: async (sessionId) => {
      const workspace = await workspaces.resolveSessionWorkspace(sessionId);
      if (!workspace) return null;
      await workspaces.bindSessionWorkspace(sessionId, workspace.id);
      return { id: workspace.id, roots: workspace.roots.map((r) => r.path) };
    },
    rewindFiles: async (sessionId, assistantKeys) => {
      // A controlled computer's conversation is rewound there, where its baselines are.
      const remote = computer.current().conversations.workbench;
      if (remote) return remote.rewind(sessionId, assistantKeys);
      const workspace = await workspaces.resolveSessionWorkspace(sessionId);
      const roots = workspace?.roots.map((r) => r.path) ?? [];
      if (!roots.length) return undefined;
      return baselines.rewindFiles(sessionId, roots[0]!, assistantKeys, roots);
    },
    rebindContext: rebindToStoredBinding(catalog.binding, () => conversations.snapshot()),
    resolveCap: (context, signal) => catalog.ensureModelCap(context.groupCode, context.model, context.cap, signal),
    onUnauthorized: () => void auth.getState().onUnauthorized(),
    // After a turn the account (credits) and the model groups are read again when old enough.
    afterTurn: () => accountRefresh.occasion('turnEnd'),
    // Every finished, failed or credit-starved turn reaches the notification centre.
    notifyTurnEnd: (end) => postNotification(turnEndNotification(end)),
    restoreContext: (_sessionId, model) => {
      const group = currentUser()?.settings?.groupCode;
      return model
        ? sendContextFor(
            catalog,
            currentUser,
            { model, groupCode: typeof group === 'string' && group ? group : 'default' },
            localRuntime(),
          )
        : null;
    },
    now,
  });

  // Prompts, questions, a new version and the link to a controlled computer reach the centre.
  installChatStoreNotifications({
    post: postNotification,
    retract: (dedupeKey) => void notifications.centre.retract(dedupeKey),
    shell: approvals.shell.queue,
    action: approvals.actions.queue,
    questions: approvals.questions,
    remote: controlledComputerView(remoteMode),
    update: {
      readyVersion: () => {
        const stage = updateStore.getState().stage;
        return stage.phase === 'available' ? stage.info.version : undefined;
      },
      subscribe: (listener) => updateStore.subscribe(listener),
    },
  });

  const dispatcher = createDispatcher({ channel: () => chat.dispatchChannel() });
  const scheduler = createSchedulerRuntime({
    docStore,
    now,
    dispatcher,
    postNotification,
    sendContext: (choice) => sendContextFor(catalog, currentUser, choice, localRuntime()),
    lastAnswer: (sessionId) =>
      (chat.useChatStore.getState().bySession[sessionId] ?? []).findLast((m) => m.role === 'assistant'),
    conversations,
    telemetry: () => undefined,
    api,
    tokens,
    currentUser,
    settings,
  });

  const workspaceActions: AppServices['workspaceActions'] = {
    loadWorkspacesDoc: async () => {
      const doc = await workspaces.loadWorkspaces();
      return { workspaces: doc.workspaces.map(toWorkspace), currentId: doc.currentId };
    },
    createWorkspace: async (roots, name) =>
      toWorkspace(await workspaces.createWorkspace(Array.isArray(roots) ? roots : [roots], name)),
    setCurrentWorkspace: (id) => workspaces.setCurrentWorkspace(id),
    replaceFirstRoot: async (workspaceId, path) => {
      const updated = await workspaces.replaceFirstRoot(workspaceId, path);
      return updated ? toWorkspace(updated) : null;
    },
  };

  // The folder pickers and the first-launch default work on the active computer's workspaces.
  const workspacePicker = new WorkspacePicker(workspaceActions, computer);

  const inspector = defaultInspectorSources(
    { workspaces, conversations },
    {
      projectSkills: (roots, workspaceId) => inspectProjectSkills(skills.projectPrefs, roots, workspaceId),
      installedSkillsEnabled: () => installedSkillsEnabled(skills.installed),
      lspServers: (root) => lsp.servers(root),
    },
  );
  const screenWorkspaces = workspacesFromStore(workspaces);
  const remoteInspection = new RemoteInspection();
  const inspect = (workspaceId: string) => inspectWorkspaceAnywhere(workspaceId, inspector, remoteInspection);

  return {
    catalog,
    api: client,
    transport,
    tokens,
    computer,
    conversations,
    workspaces,
    sessionMeta,
    agents,
    agentsStore,
    extensionSetup: extensionSetupSlot,
    inspector,
    remoteInspection,
    remoteSources,
    remoteMode,
    inspect,
    workspacePanel: workspacePanelOf(
      { workspaces, chat, conversations, computer },
      inspect,
      workspacePicker,
      remoteMode,
    ),
    workspacePicker,
    skillsPage: {
      toolGroups: toolGroups.state,
      platform: () => platformFacts(() => serverConfig.gatewaysEnabled()),
      agentEnabled: async () => (await fetchServerAgentSkills(api())).agentEnabled,
      downloads: SKILL_DOWNLOADS,
    },
    skills,
    boards,
    // Commit messages of the workbench's git card go through the same model road.
    commitModel: {
      choose: async () => {
        const choice = judgeModelsOf(currentUser()).defaultModel;
        if (!choice) return undefined;
        return { model: choice.model, apiKey: await runtime.deviceToken(choice.groupCode, false) };
      },
      send: (request) => runtime.send(request, { attempts: 1 }),
    },
    baselines,
    baselineStats: () => baselines.baselineStorageStats(),
    approvals,
    runtime,
    localAgent,
    postNotification,
    toolGroups: toolGroups.state,
    visualLevelChoice: localVisualLevelControl(toolGroups.state, setSkillEnabled),
    mcpPage: mcpPageOf(toolGroups.state, screenWorkspaces),
    screenWorkspaces,
    backStack: new AndroidBackStack(hostBackStackEnv),
    terminalSurface: new TerminalSurfaces(dockedTerminalSurface),
    editorApps: new EditorAppsCache(),
    // The service answers no speech-to-text requests this client knows, so dictation is reported
    // unavailable even where the web view can open a microphone.
    voiceInput: voiceInputOf({ capture: browserVoiceCaptureDeps(), transcriber: null }),
    remoteUpdates: remoteUpdateFlow(remoteMode),
    latestVersions: createLatestVersionReader((key) => api().appVersion(key)),
    crashRecovery: new CrashRecovery(settings),
    composerDrafts,
    drafts: new ComposerDraftBook(composerDrafts, newChat),
    settings,
    machine: activeMachineFacts(computer, machine),
    accountRefresh,
    mcp,
    quit,
    localNetwork,
    visualLevel: visualLevelControl({
      groups: toolGroups.state,
      level: () => uiStore.getState().visualLevel,
      setLevel: (level) => uiStore.getState().setVisualLevel(level),
      setSkillEnabled,
    }),
    chat,
    runManager,
    dispatcher,
    hooks,
    notifications,
    scheduler,
    // A conversation bound to an agent runs with that agent's prompt, tools and parameters.
    buildSendContext: (choice, sessionId) =>
      sendContextFor(
        catalog,
        currentUser,
        choice,
        localRuntime(),
        agentForSession(agentsStore.getState().doc, sessionId),
      ),
    workspaceActions,
    lsp,
    ready: Promise.all([toolGroups.ready, refreshModes()]).then(() => undefined),
  };
}

/** What the model layer is handed from outside. */
export interface ModelParts {
  /** The user's external gateways: routes and metering for the transport, groups for the catalog. */
  gateways: GatewayStore;
  /** The screens' query cache, which the catalog warms after sign-in and clears on an account switch. */
  queryClient: QueryClientLike & { clear(): void };
}

const MODEL_PARTS: PartNames<ModelParts> = { gateways: true, queryClient: true };

/** What the model layer gives the rest of the page. */
export interface ModelLayer {
  catalog: ModelCatalog;
  transport: ModelTransport;
  /** The device tokens the model road, the relay and the account's requests carry. */
  tokens: RuntimeTokens;
}

/**
 * The model layer's services: the transport over the service environment and the gateway store's
 * routes and metering, the catalog over the gateway store (with the controlled computer's model
 * selection while there is one), the service client's catalog hooks and the runtime tokens of
 * gateway groups.
 */
function composeModel(
  parts: ModelParts,
  api: ApiClient,
  account: CatalogAccount,
  tokens: RuntimeTokens,
  accountHooks: Partial<AccountHooks>,
): ModelLayer {
  const { gateways, queryClient } = requireParts('model', parts, MODEL_PARTS);
  const transport = createModelTransport(
    modelTransportConfig({
      service: serviceEnvironment,
      ...gatewayTransportParts(gateways),
      // The first-chunk limit and the Claude cache lifetime are the user's settings.
      settings: () => {
        const ui = uiStore.getState();
        return { modelFirstChunkTimeoutSec: ui.modelFirstChunkTimeoutSec, claudeCacheTtl: ui.claudeCacheTtl };
      },
    }),
  );
  const catalog = createModelCatalog({
    gateways,
    account,
    loadGroupCaps: async (group, signal) => {
      await api.userInfo(group, { caps: true, signal });
    },
    remoteSelection: selectionFollowing(remoteSettingsView),
    taskModelOverrides: () => uiStore.getState().taskModels,
  });
  wireCatalog(catalog, queryClient, api, accountHooks);
  tokens.configure({
    gateway: async (id) => {
      await gateways.load();
      const gateway = gateways.get(id);
      return gateway
        ? { id, name: gateway.name, enabled: gateway.enabled, kind: gateway.kind, hasKey: gateway.key.present }
        : undefined;
    },
  });
  return { catalog, transport, tokens };
}

/**
 * What the root is handed from outside, one record per layer: the pieces whose real versions live
 * in the screens or reach the world (files, gateways, the settings flush). Everything else it
 * takes from the modules or builds itself.
 */
export interface AppParts {
  /** `controlledComputer`: which computer the user controls, if any; the root's active computer follows it. */
  core: {
    /** The language servers this device approved, sent with every language-server command. */
    lspTrusted: () => string[] | undefined;
    /** Which computer the page's controller controls, as the active computer follows it. */
    controlledComputer: (remote: RemoteModeController) => ControlledComputerSource;
    /**
     * The page's settings storage, opened before the root is composed; its flush is the first
     * thing a quit does (the boot step installs the handshake with it).
     */
    storage: PageStorage;
    /** Loads the executor's code and serves the composed page with it; run the first time remote control is wanted. */
    serveExecutor: (app: ComposedApp) => Promise<void>;
  };
  model: ModelParts;
}

const APP_PARTS: PartNames<AppParts> = { core: true, model: true };

/**
 * The page's services with the parts they were composed over, the screens' record (`shell`) and
 * the switch through which a controlled computer's prompts reach the screens' approval queues.
 */
export type ComposedApp = AppServices &
  PhoneScreenServices & {
    shell: ShellServices;
    screenApprovals: SwitchableApprovals;
    parts: AppParts;
    /** This computer served to a controller: loaded on demand, serving this page. */
    executor: PageExecutor;
    /** The account's store (sign-in, the account record and its client view). */
    auth: AuthStore;
    /** The page's secret store, chosen once here. */
    secrets: SecretStore;
    /** The service's configuration: its stored copy and the fetch that renews it. */
    serverConfig: typeof serverConfig;
  };

/**
 * The page's boot order of services: the model layer gets its parts, the runtime is built over
 * them, and its pieces go to the core, the agent layer and (from the boot step) the screens. A part
 * left out fails here, naming it. Wiring only: start-up's steps do the first reads and fetches.
 */
export function composeApp(parts: AppParts, options: AppServicesOptions = {}): ComposedApp {
  requireParts('app', parts, APP_PARTS);
  // Model: the transport's service and gateway routes, the catalog and its hooks, the runtime tokens.
  const api = options.api ?? new ApiClient();
  // Secrets live in the desktop host's store; a page without the host keeps them in memory.
  const secrets = options.secrets ?? createSecretStore(hasNativeHost() ? nativeSecretBackend : memorySecretBackend());
  const authService = createAuthService({ api: () => api, secrets: () => secrets });
  // The account store and the catalog are built over each other: the catalog's hooks into the
  // account (its caches, selection and warm-up) are filled in once the catalog exists.
  const accountHooks: Partial<AccountHooks> = {};
  // The page's runtime tokens: one cache of device tokens per group, kept in the secret store.
  const tokens = new RuntimeTokens({ secrets: () => secrets });
  const auth = createAuthStore({ api: () => api, service: authService, tokens, hooks: accountHooks });
  resetOnSignIn(browserLoginStore, auth);
  const model = composeModel(parts.model, api, auth, tokens, accountHooks);
  // The runtime: workspaces, approval queues, hooks, the agent of local turns, the chat store.
  requireParts('core', parts.core, {
    lspTrusted: true,
    storage: true,
    controlledComputer: true,
    serveExecutor: true,
  });
  // The computer everything works on: this one, or the one the user connects to, chosen here once.
  const mcp = options.mcp ?? localMcp(new LocalMcpPrefs(hostMcpPrefsBackend()));
  const here = localComputer(options.conversations ?? localConversations, mcp);
  const computer = options.computer ?? activeComputerSwitch(here);
  const app = createAppServices(
    model,
    {
      ...options,
      api,
      computer,
      mcp,
      auth,
      secrets,
      reissueRefreshToken: () => authService.reissueRefreshToken(),
    },
    parts.core.lspTrusted,
    parts.core.storage.storage,
  );
  const controlled = parts.core.controlledComputer(app.remoteMode);
  followControlledComputer(computer, controlled, here);
  // A quit cancels every run and writes the chat store's last checkpoints before it is acknowledged.
  installRunShutdown({
    quit: app.quit,
    ...(options.runManager ? { manager: options.runManager } : {}),
    flush: () => app.chat.flushCheckpoints(),
  });
  // Shell: the screens get the same chat store as the page's dispatcher, and the account.
  const screens = screenServicesOf(app, auth, parts.model.gateways);
  // The phone screens: the account's computers, and how taking control of one goes.
  const phone: PhoneScreenServices = {
    phoneDevices: accountDeviceList(app.remoteMode),
    computerConnection: { current: () => controlled.connection(), subscribe: (l) => controlled.subscribe(l) },
  };
  const composed: ComposedApp = {
    ...app,
    ...phone,
    shell: screens.shell,
    screenApprovals: screens.approvals,
    parts,
    auth,
    secrets,
    serverConfig,
    executor: new PageExecutor(() => parts.core.serveExecutor(composed)),
  };
  return composed;
}
