/**
 * The screens' services, composed by the root (`composeApp` is the only importer): the adapters
 * from the account, gateway, workspaces and agents stores to the screens' interfaces, the chat
 * store and approval queues as the screens see them, the workspace panel and the MCP page.
 */
import type { ActivityConfig } from '../shell/account/rechargeBonus';
import { openTopUp, rechargePageUrl } from '../shell/account/topUp';
import { openUrl } from '../core/shell/plugins/opener';
import { useMemo } from 'react';
import { checkinCredits, dailyCheckin } from '../model/service/checkin';
import type { ApiClient } from '../model/service/client';
import { useNavigate, useSearch } from '@tanstack/react-router';
import type { GatewayStore } from '../model/gateways/store';
import { agentForSession, listAgents, type AgentsDoc } from '../agent/agents/agentsDocument';
import type { AgentsStore } from '../agent/agents/agentsStore';
import type { AgentDefinition } from '../core/settings/builtinAgents';
import { browserLoginStore, type AuthStore, type RuntimeTokens } from '../model/service';
import { browserSignInPageUrl, startBrowserSignIn } from '../shell/signin/browserSignIn';
import {
  claudeThinkingVisible,
  diskCache,
  groupPricingOf,
  lookupModelCapability,
  modelParamsOf,
  patchModelParams,
  pickerModels,
  reasoningAdjustable,
  serverConfig,
  taskRouteModels,
  type ModelCatalog,
  type ModelGroup,
  type UserRecord,
} from '../model/catalog';
import { QrLoginView } from '../shell/account/QrLoginView';
import { pageShareFeedback } from '../shell/account/shareFeedback';
import { followSignIn } from '../shell/signin/themeOnboarding';
import type { WorkspacesDoc, WorkspacesStore } from '../agent/workspaces/workspacesStore';
import type { PanelWorkspace } from '../shell/sessions/listModel';
import type {
  AccountServices,
  AgentServices,
  ApprovalServices,
  ApprovalSwitch,
  ChangeServices,
  ChatServices,
  GatewayServices,
  ModelCatalogEntry,
  ModelServices,
  ShellComponents,
  ShellServices,
  WorkspaceServices,
} from '../shell/services';
import { useShellServices } from '../shell/useShellServices';
import { lazyPage } from '../shell/lazyPage';

import { remoteAwareReverter, type RemoteModeController } from '../remote/controller';
import type { ActiveComputerPort } from '../core/computer/activeComputer';
import { remoteAwarePending, remotePendingMirror, type PausablePendingView } from '../agent/run/remotePendingMirror';
import type { McpPageEnvironment } from '../view/services/mcpPageEnvironment';
import { rootPaths } from '../core/workspace/workspaces';
import { shareMcpServer } from '../mcp/pageParts';
import { actionKind, isListedActionKind } from '../agent/approvals/risk';
import { bridgeOf, defaultWorkspacePath, workspaceWriteText } from '../core/bridge/bridge';
import { callNative } from '../core/host/callNative';
import { getCapabilities, hasNativeHost } from '../core/host/nativeHost';
import { randomConversationId, type ComposerDraftBook } from '../shell/composer/draftStore';
import { createImportService, unavailableImportService, type ImportService } from '../migration/importService';
import type { AgentApprovals, Baselines, ToolGroupState, TurnSettings } from '../agent';
import type { ChatStore } from '../agent/run';
import type { LocalConversations } from '../core/conversations/localConversations';
import type { WorkspacePicker } from '../core/workspace/actions';
import { followWorkspacesDocument, InspectionCache } from '../view/workbench/workspace/inspectionCache';
import type { WorkspacePanelEnvironment } from '../view/workbench/workspace/panelEnvironment';
import type { WorkspaceInspection } from '../agent/inspect/inspector';
import { WorkspaceGitSection } from '../view/workbench/git/GitCard';
import { registerWorkspacePaneBody } from '../view/workbench/workspace/WorkspacePaneBody';
import { RemoteFolderPickerHost } from '../view/workbench/workspace/RemoteFolderPickerHost';
import { canPickWorkspace } from '../shell/scaffold/canPickWorkspace';
import { registerRootHost } from '../shell/router';

/** What the screens take of the page's runtime (the root's `AppServices` has all of it). */
export interface ScreensRuntime {
  /** The computer the screens work on: this one or the controlled one. */
  computer: ActiveComputerPort;
  conversations: LocalConversations;
  workspaces: WorkspacesStore;
  baselines: Baselines;
  approvals: AgentApprovals;
  toolGroups: ToolGroupState;
  chat: ChatStore;
  buildSendContext(choice: { model: string; groupCode: string; effort?: string }, sessionId?: string): TurnSettings;
  /** The agents document's store. */
  agentsStore: AgentsStore;
  /** The agent runtime, whose inbox holds the notes and queued messages of running turns. */
  runtime: { interjections: PausablePendingView };
  /** The composer's drafts and the new-conversation page's draft. */
  drafts: ComposerDraftBook;
}

export function chatServicesOf(app: ScreensRuntime): ChatServices {
  return {
    store: app.chat.useChatStore,
    // The tray shows this page's inbox, or the controlled computer's while remote.
    pending: remoteAwarePending(
      app.runtime.interjections,
      remotePendingMirror,
      () => app.computer.current().kind === 'remote',
      app.computer.subscribe,
    ),
    buildSendContext: (choice, sessionId) => {
      const context = app.buildSendContext(choice, sessionId);
      return { ...context, groupCode: context.groupCode ?? choice.groupCode };
    },
    newSessionId: randomConversationId,
    drafts: app.drafts,
    ready: true,
  };
}

export function approvalServicesOf(app: ScreensRuntime): ApprovalServices {
  return {
    shell: app.approvals.shell.queue,
    actions: app.approvals.actions.queue,
    questions: app.approvals.questions,
    scopesOf: (kind) => {
      if (!isListedActionKind(kind)) return { session: false, always: false };
      const row = actionKind(kind);
      return { session: !!row.session, always: !!row.always };
    },
  };
}

/**
 * The import of other tools' sessions, over the app's conversations and workspaces; without a
 * desktop host it finds no source to import from.
 */
export function importServiceOf(app: ScreensRuntime): ImportService {
  if (!hasNativeHost()) return unavailableImportService();
  return createImportService({
    call: (command, args) => callNative(command, args),
    conversations: app.conversations,
    workspaces: app.workspaces,
    defaultWorkspacePath,
    writeText: (root, path, text) => workspaceWriteText(root, path, text),
  });
}

/** Undo and the change view over the page's baselines, or the controlled computer's. */
export function changeServicesOf(app: Pick<ScreensRuntime, 'baselines' | 'computer'>): ChangeServices {
  const { baselines } = app;
  return {
    fileBaseline: (conversationId, path) => baselines.fileBaseline(conversationId, path),
    ...remoteAwareReverter(baselines, app.computer),
  };
}

/** Conversations of a workspace the chat store runs now (one without a workspace counts for the current one). */
async function runningIn(
  app: Pick<ScreensRuntime, 'workspaces' | 'chat' | 'conversations' | 'computer'>,
  workspaceId: string,
): Promise<number> {
  const busy = Object.entries(app.chat.useChatStore.getState().busy)
    .filter(([, on]) => on)
    .map(([id]) => id);
  if (!busy.length) return 0;
  const doc = await app.workspaces.loadWorkspaces();
  let count = 0;
  for (const id of busy) {
    const row = await app.conversations.loadRow(id).catch(() => null);
    if ((row?.workspaceId || doc.currentId) === workspaceId) count += 1;
  }
  return count;
}

/** The computer this page controls, as the workspace panel names it; null on this computer. */
function controlledDevice(remote: RemoteModeController): { name: string; version: string | null } | null {
  const { mode } = remote.snapshot();
  if (mode.kind !== 'remote') return null;
  return { name: mode.device.name || mode.deviceId, version: mode.device.appVersion ?? null };
}

/** The workspace panel over the page's workspaces store and the inspection of this device or the controlled one. */
export function workspacePanelOf(
  app: Pick<ScreensRuntime, 'workspaces' | 'chat' | 'conversations' | 'computer'>,
  inspect: (workspaceId: string) => Promise<WorkspaceInspection>,
  picker: WorkspacePicker,
  remote: RemoteModeController,
): WorkspacePanelEnvironment {
  return {
    store: app.workspaces,
    inspections: new InspectionCache({ inspect }),
    runningCount: (workspaceId) => runningIn(app, workspaceId),
    // A root typed in is looked for on the computer whose workspaces the panel shows.
    dirMissingReason: bridgeOf(app.computer).dirMissingReason,
    pickFolder: (texts) => picker.pickWorkspaceRoot(texts),
    replaceRoot: (workspace) => picker.pickAndReplaceWorkspaceRoot(workspace),
    canPickFolders: () => canPickWorkspace(getCapabilities(), app.computer.current()),
    shellCanRun: () => getCapabilities().canRunShell,
    sandboxEnforced: () => getCapabilities().shellSandboxEnforced,
    remoteDevice: () => controlledDevice(remote),
    GitSection: WorkspaceGitSection,
  };
}

/** Registers the panel's side-pane tab and host; its inspections go stale on every document change. */
function wireWorkspacePanel(app: ScreensRuntime, panel: WorkspacePanelEnvironment): void {
  followWorkspacesDocument(panel.inspections, (listener) => app.workspaces.subscribe(listener));
  registerWorkspacePaneBody();
  // Folder picks made while controlling another computer browse that computer's folders.
  registerRootHost({ id: 'remote-folder-picker', component: RemoteFolderPickerHost });
}

/**
 * The approval queues the prompts read: this page's own, or those a controlled computer's prompts
 * arrive in while the remote link hands them over (`use`; null puts the page's own back).
 */
export interface SwitchableApprovals extends ApprovalSwitch {
  use(next: ApprovalServices | null): void;
  /** The page's own queues. */
  local: ApprovalServices;
}

export function switchableApprovals(local: ApprovalServices): SwitchableApprovals {
  const listeners = new Set<() => void>();
  let current = local;
  return {
    local,
    current: () => current,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    use: (next) => {
      current = next ?? local;
      for (const listener of [...listeners]) listener();
    },
  };
}

/** The screens' record over the page's runtime, account and gateways, and the approvals' switch. */
export function screenServicesOf(
  app: ScreensRuntime & {
    workspacePanel: WorkspacePanelEnvironment;
    screenWorkspaces: WorkspaceServices;
    catalog: ModelCatalog;
    api: ApiClient;
    tokens: Pick<RuntimeTokens, 'resolve'>;
  },
  auth: AuthStore,
  gateways: GatewayStore,
): { shell: ShellServices; approvals: SwitchableApprovals } {
  const approvals = switchableApprovals(approvalServicesOf(app));
  const shell: ShellServices = {
    ...accountServicesOf(auth, gateways, app.catalog.binding, app.api, app.tokens),
    chat: chatServicesOf(app),
    approvals,
    workspaces: app.screenWorkspaces,
    changes: changeServicesOf(app),
    imports: importServiceOf(app),
    agents: agentServicesOf(app.agentsStore),
    shareFeedback: pageShareFeedback(app.api),
    // Prompts of a controlled computer grant at most this conversation.
    remoteControlled: () => app.computer.current().kind === 'remote',
  };
  wireWorkspacePanel(app, app.workspacePanel);
  // The theme onboarding follows the account's sign-in.
  followSignIn(
    (listener) => auth.subscribe(listener),
    () => auth.getState().status === 'authenticated',
  );
  return { shell, approvals };
}

/**
 * The MCP page's environment: the screens' current workspace, the "mcp" tool group and the share
 * dialog (the computer whose servers it shows is the active computer). No dialog connects a phone
 * to a computer here.
 */
export function mcpPageOf(toolGroups: ToolGroupState, screens: WorkspaceServices): McpPageEnvironment {
  return {
    workspaceRoots: () => {
      const doc = screens.doc();
      const workspace = doc.workspaces.find((w) => w.id === doc.currentId);
      return workspace ? rootPaths(workspace) : [];
    },
    subscribeWorkspaces: (listener) => screens.subscribe(listener),
    toolGroupOn: () => toolGroups.isGroupEnabled('mcp'),
    setToolGroupOn: (on) => toolGroups.setGroupEnabled('mcp', on),
    subscribeToolGroups: (listener) => toolGroups.onChange(listener),
    share: shareMcpServer,
  };
}

export function accountFromAuthStore(
  store: AuthStore,
  api: ApiClient,
  tokens: Pick<RuntimeTokens, 'resolve'>,
): AccountServices {
  return {
    status: () => store.getState().status,
    user: () => {
      const user = store.getState().user;
      if (!user) return null;
      return {
        ...(user.email ? { email: user.email } : {}),
        ...(user.uid !== undefined && user.uid !== null ? { uid: user.uid } : {}),
        ...(typeof user.credits === 'number' ? { tokens: user.credits } : {}),
        ...(typeof user.invite_code === 'string' && user.invite_code ? { inviteCode: user.invite_code } : {}),
        ...(user.activity_config && typeof user.activity_config === 'object'
          ? { activity: user.activity_config as ActivityConfig }
          : {}),
      };
    },
    subscribe: (listener) => store.subscribe(listener),
    login: (email, password, remember) => store.getState().login(email, password, remember),
    loginWithToken: (token, onStep) => store.getState().loginWithToken(token, onStep),
    logout: () => store.getState().logout(),
    checkin: () =>
      dailyCheckin(api, {
        group: () => store.getState().user?.settings?.groupCode as string | undefined,
        resolveToken: (client, group) => tokens.resolve(client, group),
      }),
    checkinReward: () => checkinCredits(store.getState().user),
    refresh: () => store.getState().refresh(0),
    browserLoginUrl: () => browserSignInPageUrl(),
    signInWithBrowser: () =>
      startBrowserSignIn({ pageUrl: () => browserSignInPageUrl(), open: openUrl, login: browserLoginStore }),
    canTopUp: () => rechargePageUrl() !== '',
    openTopUp: (activity) =>
      void openTopUp({ url: () => rechargePageUrl(), open: openUrl }, 'account_menu', activity).catch(() => undefined),
  };
}

/** The agents store as the screens see it: one list per document, the bindings, binding. */
export function agentServicesOf(store: AgentsStore): AgentServices {
  let listed: { doc: AgentsDoc; list: AgentDefinition[] } | null = null;
  const state = () => {
    const current = store.getState();
    if (!current.loaded) void current.load();
    return current;
  };
  return {
    list: () => {
      const { doc } = state();
      if (listed?.doc !== doc) listed = { doc, list: listAgents(doc) };
      return listed.list;
    },
    forSession: (sessionId) => agentForSession(state().doc, sessionId),
    bind: (sessionId, agentId) => store.getState().bind(sessionId, agentId),
    subscribe: (listener) => store.subscribe(listener),
  };
}

function groupOf(store: AuthStore): string {
  const code = store.getState().user?.settings?.groupCode;
  return typeof code === 'string' && code ? code : 'default';
}

/** What the model lists need of the gateway store: its groups now, and word when they change. */
export interface GatewayGroupSource {
  groups(): ModelGroup[];
  subscribe(listener: () => void): () => void;
}

/**
 * The models of the account's current group, then every usable gateway's models under its name;
 * picking one in another group switches the group. The lists follow the gateway store live.
 */
export function modelsFromAuthStore(
  store: AuthStore,
  binding: ModelCatalog['binding'],
  gateways?: GatewayGroupSource,
): ModelServices {
  const listInput = () => ({
    user: (store.getState().user ?? undefined) as unknown as UserRecord | undefined,
    serviceGroups: diskCache.data<ModelGroup[]>('groups') ?? [],
    gatewayGroups: gateways?.groups() ?? [],
    gatewaysEnabled: serverConfig.gatewaysEnabled(),
    defaultServiceGroup: serverConfig.current().defaultGroup,
  });
  return {
    list: (): ModelCatalogEntry[] => pickerModels(listInput()),
    taskList: (): ModelCatalogEntry[] => {
      const input = listInput();
      return taskRouteModels({ ...input, serviceGroups: serverConfig.filterGroups(input.serviceGroups) });
    },
    current: () => {
      const model = store.getState().user?.settings?.model;
      return typeof model === 'string' && model ? { model, groupCode: groupOf(store) } : null;
    },
    select: (choice) => {
      const state = store.getState();
      if (choice.groupCode !== groupOf(store)) state.switchGroup(choice.groupCode, choice.model);
      else state.updateSettings({ model: choice.model });
    },
    subscribe: (listener) => {
      const stopAccount = store.subscribe(listener);
      const stopGateways = gateways?.subscribe(listener);
      return () => {
        stopAccount();
        stopGateways?.();
      };
    },
    effortOptions: (choice) => {
      const { cap } = lookupModelCapability(binding, choice.model, choice.groupCode);
      const adjustable =
        claudeThinkingVisible(cap) ||
        (['openai', 'responses', 'gemini'] as const).some((format) => reasoningAdjustable(cap, format));
      return adjustable ? [...EFFORT_CHOICES] : [];
    },
    priceOf: (entry) => {
      const user = (store.getState().user ?? undefined) as unknown as UserRecord | undefined;
      const groups = [...(diskCache.data<ModelGroup[]>('groups') ?? []), ...(gateways?.groups() ?? [])];
      const group = groups.find((g) => g.code === entry.groupCode);
      // A group's prices may come with the group or with the account record.
      const pricing = group ? groupPricingOf(user, group)?.[entry.model] : undefined;
      if (!pricing) return undefined;
      const rate = user?.pricing_config?.usd_to_cny_rate;
      const credits = user?.settings?.cnyToCreditsRate;
      return {
        row: { model: entry.model, ...pricing },
        context: {
          priceMultiplier: user?.pricing_config?.price_multiplier,
          groupMultiplier: user?.pricing_config?.group_multiplier,
          creditsPerUsd: (rate && rate > 0 ? rate : 1) * (credits && credits > 0 ? credits : 20000),
        },
      };
    },
    effort: (choice) => modelParamsOf(store.getState().user?.settings, choice.model).reasoningEffort,
    setEffort: (choice, effort) => {
      const settings = store.getState().user?.settings;
      store
        .getState()
        .updateSettings({ modelParams: patchModelParams(settings, choice.model, { reasoningEffort: effort || null }) });
    },
  };
}

/** "off" sends no thinking at all; the levels are those every wire format understands. */
const EFFORT_CHOICES = ['off', 'low', 'medium', 'high'] as const;

export function gatewaysFromStore(store: GatewayStore): GatewayServices {
  return {
    list: () =>
      store.list().map((g) => ({
        id: g.id,
        name: g.name,
        kind: g.kind,
        baseUrl: g.baseUrl,
        enabled: g.enabled,
        hasKey: g.key.present,
        priceMultiplier: g.priceMultiplier,
        modelCount: g.models.filter((m) => !m.hidden).length,
      })),
    subscribe: (listener) => store.subscribe(listener),
    load: () => store.load(),
    setEnabled: async (id, enabled) => {
      await store.updateGateway(id, { enabled });
    },
    remove: (id) => store.removeGateway(id),
    create: async (input) => {
      await store.createGateway({ ...input, probe: 'recommended' });
    },
    update: async (id, patch) => {
      await store.updateGateway(id, patch);
    },
    setKey: async (id, key) => {
      await store.setGatewayKey(id, key);
    },
    refresh: async (id) => {
      await store.refreshGateway(id, { models: true, prices: true });
    },
  };
}

/** The workspaces store as the screens read it: a document snapshot kept fresh by its notices. */
export function workspacesFromStore(store: WorkspacesStore): WorkspaceServices {
  let doc: { workspaces: PanelWorkspace[]; currentId: string; defaults?: unknown } = { workspaces: [], currentId: '' };
  const listeners = new Set<() => void>();
  const set = (next: WorkspacesDoc) => {
    doc = { workspaces: next.workspaces, currentId: next.currentId, defaults: next.defaults };
    for (const listener of [...listeners]) listener();
  };
  const reload = async () => set(await store.reloadWorkspaces());
  store.subscribe(() => void store.loadWorkspaces().then(set, () => undefined));
  return {
    doc: () => doc,
    load: reload,
    switchTo: async (id) => {
      await store.setCurrentWorkspace(id);
      await reload();
    },
    update: async (id, patch) => {
      await store.updateWorkspace(id, patch);
      await reload();
    },
    pinSecurity: async (id, partial) => {
      await store.pinWorkspaceSecurity(id, partial);
      await reload();
    },
    setPinned: async (id, pinned) => {
      await store.setWorkspacePinned(id, pinned);
      await reload();
    },
    move: async (id, delta) => {
      await store.moveWorkspace(id, delta);
      await reload();
    },
    setArchived: async (id, archived, options) => {
      await store.setWorkspaceArchived(id, archived, options ?? {});
      await reload();
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

// Pages opened by a link, never at start-up: their code loads on first open.
const QrApprovePage = lazyPage(
  () => import('../shell/account/QrApprovePage').then((m) => m.QrApprovePage),
  () => <section className="mx-auto flex max-w-sm flex-col gap-3 p-4" aria-busy="true" />,
);
const SharedItemPage = lazyPage(
  () => import('../shell/share/SharedItemPage').then((m) => m.SharedItemPage),
  () => <main className="mx-auto flex max-w-3xl flex-col gap-4 p-6" aria-busy="true" />,
);

function QrApproveRoute({ api, auth }: { api: ApiClient; auth: AuthStore }) {
  const navigate = useNavigate();
  const search = useSearch({ strict: false }) as { c?: string; from?: string };
  return (
    <QrApprovePage
      api={api}
      auth={auth}
      search={search}
      navigate={(to, params) => void navigate({ to, ...(params ? { search: params } : {}) })}
    />
  );
}

function SharedItemRoute({ id, api }: { id: string; api: ApiClient }) {
  const navigate = useNavigate();
  const source = useShellServices().workspaces;
  const deps = useMemo(
    () => ({
      api,
      navigate: (to: string, search?: Record<string, string>) => void navigate({ to, ...(search ? { search } : {}) }),
      workspaces: {
        list: () => source.doc().workspaces,
        currentId: () => source.doc().currentId,
        switchTo: (wsId: string) => source.switchTo(wsId),
      },
    }),
    [navigate, source, api],
  );
  return <SharedItemPage id={id} deps={deps} />;
}

/** The sign-in, approval and shared-item screens over the page's service client. */
function screenComponents(api: ApiClient, auth: AuthStore): ShellComponents {
  const loginWithToken = (token: string) => auth.getState().loginWithToken(token);
  return {
    QrLogin: function QrLogin(props: { onDone?: () => void }) {
      return <QrLoginView {...props} api={api} loginWithToken={loginWithToken} />;
    },
    QrApprovePage: function QrApprove() {
      return <QrApproveRoute api={api} auth={auth} />;
    },
    SharedItemPage: function SharedItem({ id }: { id: string }) {
      return <SharedItemRoute id={id} api={api} />;
    },
  };
}

/** The screens' account, model lists and gateways over the page's account and gateway stores. */
export function accountServicesOf(
  auth: AuthStore,
  gateways: GatewayStore,
  binding: ModelCatalog['binding'],
  api: ApiClient,
  tokens: Pick<RuntimeTokens, 'resolve'>,
): Pick<ShellServices, 'account' | 'models' | 'gateways' | 'components'> {
  return {
    account: accountFromAuthStore(auth, api, tokens),
    models: modelsFromAuthStore(auth, binding, gateways),
    gateways: gatewaysFromStore(gateways),
    components: screenComponents(api, auth),
  };
}
