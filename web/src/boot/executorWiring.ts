/**
 * The page's wiring of the remote executor: the settings, the account and the relay link it reads,
 * and the stores a controller reaches through it (chat store, conversations, approvals, workspaces,
 * gateways, MCP preferences, hooks).
 */
import { refuse } from '../remote/executor/rpcErrors';
import { mcpHostPort } from '../agent/mcp/mcpPrefs';
import { registerSkillsHostMethods } from '../skills/skillsHostMethods';
import { registerSchedulerHostMethods } from '../agent/scheduler/schedulerHostMethods';
import { registerBoardsHostMethods } from '../boards/remote';
import { registerHookHostMethods } from '../agent/hooks/hookRemote';
import { registerInspectHostMethod } from '../agent/inspect/inspectRemote';
import { inspectWorkspace } from '../agent/inspect/inspector';
import { registerAgentsHostMethods } from '../agent/agents/agentsRemote';
import { readChangeTexts } from '../agent/changes/changeTexts';
import { notifyConfigChange } from '../agent/hooks/hookRuntime';
import { callNative } from '../core/host/callNative';
import { getCapabilities } from '../core/host/nativeHost';
import { getAppVersion } from '../core/device/appVersion';
import { changeProxyOverride, proxyStatus } from '../core/device/proxy';
import { uiStore } from '../core/settings/uiStore';
import { updateStore } from '../core/update/updateStore';
import { invoke } from '../core/shell/invoke';
import { gatewayStore } from '../model/gateways';
import { SELECTION_KEYS, stableDeviceId, type AuthStore } from '../model/service';
import { PresenceBeacon } from '../remote/relay/presence';
import { createPageRelayRoute, pageRelayCredentials } from '../remote/relay/pageLink';
import { RelaySocket } from '../remote/relay/socket';
import {
  createChatStoreRunner,
  executorHostMethods,
  ExecutorConfig,
  desktopExecutorUpdater,
  initRemoteControl,
  registerBuiltinHostMethods,
  registerWorkbenchHostMethods,
  registerSettingsHostMethods,
  remoteSettingsNotice,
  settingsDocument,
  settingsRecordChanged,
  customExecutorDeviceName,
  type SettingsNotice,
  REMOTE_CALLER_HEADER,
  REMOTE_CALLER_VALUE,
  type ExecutorEnvironment,
} from '../remote/executor';
import type { ComposedApp } from './appServices';
import { executorPending } from '../remote/executor/executorPending';

let appVersion = '';

/** The executor's self-update over the desktop's update store; a relaunch restarts the app once an update is in. */
const desktopUpdater = desktopExecutorUpdater({
  version: () => appVersion,
  stage: () => updateStore.getState().stage,
  checkNow: () => updateStore.getState().check({ manual: true }),
  install: () => updateStore.getState().install(),
  relaunch: () => updateStore.getState().relaunchApp(),
});

function account(auth: AuthStore): { id: string; email?: string } | null {
  const state = auth.getState();
  if (state.status !== 'authenticated' || !state.user) return null;
  const user = state.user as unknown as { id?: unknown; uid?: unknown; email?: unknown; username?: unknown };
  const id = String(user.id ?? user.uid ?? user.email ?? user.username ?? 'account');
  const email =
    typeof user.email === 'string' ? user.email : typeof user.username === 'string' ? user.username : undefined;
  return { id, ...(email ? { email } : {}) };
}

function environment(app: ComposedApp): ExecutorEnvironment {
  const ui = () => uiStore.getState();
  const local = app.conversations;
  return {
    isDesktop: () => {
      const family = getCapabilities().family;
      return family !== 'mobile' && family !== 'web';
    },
    enabled: () => ui().remoteControlEnabled === true,
    account: () => account(app.auth),
    // While this device controls another computer it serves no controller itself.
    remoteMode: () => app.computer.current().kind === 'remote',
    subscribe(listener) {
      const offUi = uiStore.subscribe((next, prev) => {
        if (next.remoteControlEnabled !== prev.remoteControlEnabled || next.remoteDeviceName !== prev.remoteDeviceName)
          listener();
      });
      const offAuth = app.auth.subscribe((next, prev) => {
        if (next.status !== prev.status || next.user !== prev.user) listener();
      });
      const remote = () => app.computer.current().kind === 'remote';
      let wasRemote = remote();
      const offRemote = app.computer.subscribe(() => {
        if (remote() === wasRemote) return;
        wasRemote = remote();
        listener();
      });
      return () => {
        offUi();
        offAuth();
        offRemote();
      };
    },
    deviceId: stableDeviceId,
    appVersion: () => appVersion,
    platform: 'linux',
    deviceNameSetting: () => ui().remoteDeviceName ?? '',
    controlSettings: {
      blocked: () => ui().blockedControllers ?? [],
      setBlocked: (list) => ui().setBlockedControllers(list),
      allowed: () => ui().allowedControllers ?? [],
      setAllowed: (list) => ui().setAllowedControllers(list),
    },
    logStorage: () => (typeof localStorage === 'undefined' ? undefined : localStorage),
    notify: (notice) => app.postNotification({ ...notice, origin: 'remote' } as never),
    openLink(device) {
      const route = createPageRelayRoute('executor', app);
      const info = {
        get deviceId() {
          return device().deviceId;
        },
        get name() {
          return device().name;
        },
        platform: 'linux',
        get appVersion() {
          return device().appVersion;
        },
        protoVersion: 1,
        // What this computer serves beyond the base protocol: controllers switch on by these.
        get features() {
          return device().features;
        },
      };
      const socket = new RelaySocket({
        url: () => route.executorUrl(),
        getToken: () => route.token(),
        role: 'executor',
        device: info,
        cipher: route.cipher(),
      });
      const beacon = new PresenceBeacon({
        relayPresence: (request, signal) => app.api.relayPresence(request, signal),
        deviceId: () => device().deviceId,
        deviceInfo: () => device(),
        appVersion: () => appVersion,
        heartbeatMs: () => pageRelayCredentials(app).heartbeatMs(),
      });
      const offTrack = route.trackExecutor(socket, beacon, () => device().deviceId);
      return {
        socket,
        async dispose(offline) {
          offTrack();
          if (offline) await Promise.race([beacon.offline(), new Promise((r) => setTimeout(r, 2000))]);
        },
      };
    },
    resetCredentials: () => pageRelayCredentials(app).reset(),
    serverOptions: () => ({
      // A controller's hello learns of a main-window crash this device recovered from lately.
      recoveredAt: () => app.crashRecovery.lastCrashAt(),
      runner: createChatStoreRunner({
        chat: app.chat,
        buildContext: ({ model, groupCode }) => app.buildSendContext({ model, groupCode: groupCode || 'default' }),
        addNote: (cid, text, noteId) => void app.runtime.interjections.addNote(cid, text, noteId),
        writesSettled: (cid) => local.writesSettled(cid),
      }),
      rpc: {
        remoteMode: () => app.computer.current().kind === 'remote',
        native: (name, args) => invoke(name, args, { headers: { [REMOTE_CALLER_HEADER]: REMOTE_CALLER_VALUE } }),
        repo: () => local.openedRepository(),
        writesSettled: (cid) => local.writesSettled(cid),
        refreshIndex: () => void local.refreshIndex(),
        hostMethods: executorHostMethods,
        localMcpPolicy: () => {
          const prefs = app.mcp.prefs.get();
          return { trusted: [...prefs.trusted], disabled: [...prefs.disabled] };
        },
        localLspTrusted: app.parts.core.lspTrusted,
        async holdRemoteHooks(args) {
          const source = args.source === 'project' ? 'project' : 'user';
          const root = typeof args.workspaceRoot === 'string' ? args.workspaceRoot : undefined;
          const before = await callNative<{ content?: string } | null>('hooks_read', {
            source,
            ...(root ? { workspaceRoot: root } : {}),
          }).catch(() => null);
          await app.hooks.trust.holdChanges(source, root, before?.content ?? '', String(args.content ?? ''));
        },
        hooksChangedRemotely: () => {
          postSettingsNotice(app, remoteSettingsNotice('hooksWritten'));
          void notifyConfigChange('hooks', 'hooks.json written by a remote controller');
        },
      },
      localTurns: {
        running: () =>
          Object.keys(app.chat.useChatStore.getState().busy).filter((id) => app.chat.useChatStore.getState().busy[id]),
        subscribe: (listener) => {
          let busy = app.chat.useChatStore.getState().busy;
          return app.chat.useChatStore.subscribe((state) => {
            if (state.busy === busy) return;
            busy = state.busy;
            listener();
          });
        },
        observeDrafts: (callback) => app.chat.observeDrafts((cid, draft, info) => callback(cid, draft, info)),
      },
      // A controller's notes and queued messages for this computer's conversations.
      pending: executorPending({
        snapshot: (cid) => app.runtime.interjections.snapshotPending(cid),
        subscribe: (listener) => app.runtime.interjections.subscribePendingSession(listener),
        enqueue: (cid, id, text, binding) => {
          const context = app.buildSendContext({ model: binding.model, groupCode: binding.groupCode || 'default' });
          if (!context) return false;
          const ctx = {
            ...context,
            unattended: true,
            ...(binding.visualLevel ? { visualLevel: binding.visualLevel } : {}),
          };
          app.runtime.interjections.enqueue(cid, text, { id, ctx });
          app.chat.useChatStore.getState().flushQueue(cid);
          return true;
        },
        editPending: (cid, id, text) => app.chat.useChatStore.getState().editPending(cid, id, text),
        setPendingEditing: (cid, id, on) => app.chat.useChatStore.getState().setPendingEditing(cid, id, on),
        movePending: (cid, id, target) => app.chat.useChatStore.getState().movePending(cid, id, target),
        removePending: (cid, id) => app.chat.useChatStore.getState().removePending(cid, id),
        resumeQueue: (cid) => app.chat.useChatStore.getState().resumeQueue(cid),
        clearPending: (cid) => app.chat.useChatStore.getState().clearPending(cid),
      }),
      index: {
        snapshot: () => local.snapshot() as never,
        tagsSnapshot: () => local.tagsSnapshot() as never,
        subscribe: (listener) => local.subscribe(listener),
        refresh: () => void local.refreshIndex(),
      },
      approvals: {
        shell: app.approvals.shell.queue,
        action: app.approvals.actions.queue,
        questions: app.approvals.questions,
      },
      updater: () => desktopUpdater,
      // A controller's drafts of this computer's conversations, cut and checked on the way in.
      drafts: {
        get: (key) => app.composerDrafts.get(key) ?? null,
        put: (key, draft) => app.composerDrafts.applyRemote([[key, draft]]),
      },
      busyCount: () => Object.values(app.chat.useChatStore.getState().busy).filter(Boolean).length,
    }),
  };
}

function postSettingsNotice(app: ComposedApp, notice: SettingsNotice): void {
  app.postNotification({ ...notice, origin: 'remote' } as never);
}

function accountSelection(auth: AuthStore): Record<string, unknown> | null {
  const state = auth.getState();
  if (state.status !== 'authenticated' || !state.user) return null;
  return ((state.user as { settings?: Record<string, unknown> }).settings ?? {}) as Record<string, unknown>;
}

/** The account's model selection from a controller: a group switch first, the rest after it. */
function applySelection(auth: AuthStore, selection: unknown): Record<string, unknown> {
  const state = auth.getState();
  if (!accountSelection(auth)) throw new Error('Executor is not signed in');
  const next = (selection && typeof selection === 'object' ? selection : {}) as Record<string, unknown>;
  const current = accountSelection(auth) ?? {};
  const rest: Record<string, unknown> = {};
  for (const key of ['model', 'groupModelHistory', 'modelParams']) if (key in next) rest[key] = next[key];
  if (typeof next.groupCode === 'string' && next.groupCode && next.groupCode !== current.groupCode) {
    state.switchGroup(next.groupCode, typeof next.model === 'string' ? next.model : undefined);
    delete rest.model;
  }
  if (Object.keys(rest).length) state.updateSettings(rest);
  const after = accountSelection(auth) ?? {};
  return {
    model: after.model,
    groupCode: after.groupCode,
    groupModelHistory: after.groupModelHistory,
    modelParams: after.modelParams,
  };
}

let deviceNameTimer: ReturnType<typeof setTimeout> | undefined;

function registerSettings(app: ComposedApp): void {
  const ui = () => uiStore.getState();
  registerSettingsHostMethods(executorHostMethods, {
    async document() {
      const settings = ui();
      return settingsDocument({
        settings,
        selection: accountSelection(app.auth),
        effectiveVisualLevel: settings.visualLevel,
        remoteInitiatedOnExecutor: app.notifications.prefs.current().remoteInitiatedOnExecutor,
        device: {
          custom: customExecutorDeviceName(settings.remoteDeviceName) ?? '',
          effective: app.executor.deviceName(),
        },
        proxy: await proxyStatus().catch(() => null),
      });
    },
    ops: {
      applySelection: (selection: unknown) => applySelection(app.auth, selection),
      setVisualLevel: (level: string) => ui().setVisualLevel(level),
      setTaskModel: (task: string, strategy: never) => ui().setTaskModel(task, strategy),
      markTaskModelsSeen: () => ui().markTaskModelsSeen(),
      setImageModel: (model: string | undefined, group?: string) => ui().setImageModel(model, group),
      setVideoModel: (model: string | undefined, group?: string) => ui().setVideoModel(model, group),
      setRuntimeLimit: (key: never, value: number | null) => ui().setRuntimeLimit(key, value),
      setBaselineBudgetGb: (value: number | null) => ui().setBaselineBudgetGb(value),
      setClaudeCacheTtl: (value: string) => ui().setClaudeCacheTtl(value),
      setWebSearchEngine: (value: string) => ui().setWebSearchEngine(value),
      clearBaselines: () => app.baselines.purgeBaselines(),
      revokeAlwaysApproval: (kind: string) =>
        ui().setApprovalAlways((ui().approvalAlways ?? []).filter((k) => k !== kind)),
      setHooksEnabled: (value: boolean) => ui().setHooksEnabled(value),
      setRemoteInitiatedOnExecutor: (value: boolean) => {
        app.notifications.prefs.update({ remoteInitiatedOnExecutor: value });
      },
      setDeviceName: (name: string) => {
        const normalized = customExecutorDeviceName(String(name ?? '')) ?? '';
        if (deviceNameTimer) clearTimeout(deviceNameTimer);
        deviceNameTimer = setTimeout(() => ui().setRemoteDeviceName(normalized), 400);
        return normalized;
      },
      async setProxy(text: string) {
        await changeProxyOverride(text);
        return proxyStatus().catch(() => null);
      },
    },
    notify: (notice) => postSettingsNotice(app, notice),
  });
}

let builtinsInstalled = false;

/**
 * Starts evaluating the executor role: the host methods a controller calls, the page's executor and
 * what it tells a controller about changes here. Loaded and called once remote control is wanted
 * (`remoteControlLoad.ts`).
 */
export async function serveRemoteControl(app: ComposedApp): Promise<void> {
  appVersion = await getAppVersion().catch(() => '');
  if (!builtinsInstalled) {
    builtinsInstalled = true;
    registerBuiltinHostMethods(executorHostMethods, {
      workspaces: app.workspaces as never,
      security: {
        defaults: async () => (await app.workspaces.loadWorkspaces()).defaults,
        effective: async (id) =>
          (await app.workspaces.getWorkspace(id)) ? app.workspaces.workspaceSecurity(id) : undefined,
      },
      gateways: gatewayStore as never,
      mcp: mcpHostPort(app.mcp.prefs),
    });
    registerSettings(app);
    registerHookHostMethods(executorHostMethods, app.hooks);
    registerBoardsHostMethods(executorHostMethods, app.boards);
    registerInspectHostMethod(executorHostMethods, (id) => inspectWorkspace(id, app.inspector));
    registerWorkbenchHostMethods(executorHostMethods, {
      roots: async (sessionId) =>
        (await app.workspaces.resolveSessionWorkspace(sessionId))?.roots.map((root) => root.path) ?? [],
      revertFile: (sessionId, root, path, roots) => app.baselines.revertFile(sessionId, root, path, roots),
      rewindFiles: (sessionId, root, messageIds, roots) =>
        app.baselines.rewindFiles(sessionId, root, messageIds, roots),
      changeTexts: (sessionId, root, path) => readChangeTexts(app.baselines, sessionId, root, path),
    });
    registerAgentsHostMethods(executorHostMethods, app.agents);
    registerSkillsHostMethods(executorHostMethods, {
      toolGroups: app.toolGroups,
      skills: app.skills,
      downloads: app.skillsPage.downloads,
      refuse,
    });
    registerSchedulerHostMethods(executorHostMethods, { engine: () => app.scheduler.engine, refuse });
  }
  const control = initRemoteControl(app.executor, environment(app), app.quit);
  // Gateway keys from a controller must be sealed for this page while one is attached.
  control.control.subscribe(() => gatewayStore.requireSealedKeys(control.control.state().attached));
  const config = new ExecutorConfig((parts) => control.running()?.emitConfigChanged(parts));
  config.watch({ part: 'gateways', subscribe: (listener) => gatewayStore.subscribe(listener) });
  config.watch({ part: 'agents', subscribe: (listener) => app.agents.subscribe(listener) });
  config.watch({
    part: 'skills',
    subscribe: (listener) => {
      const offs = [
        app.skills.installed.subscribe(listener),
        app.skills.projectPrefs.subscribe(listener),
        app.toolGroups.onChange(listener),
      ];
      return () => {
        for (const off of offs) off();
      };
    },
  });
  config.watch({
    part: 'settings',
    subscribe: (listener) => {
      const offUi = uiStore.subscribe((next, prev) => {
        if (settingsRecordChanged(next, prev)) listener();
      });
      const offAuth = app.auth.subscribe((next, prev) => {
        const a = (next.user?.settings ?? {}) as Record<string, unknown>;
        const b = (prev.user?.settings ?? {}) as Record<string, unknown>;
        if (SELECTION_KEYS.some((key) => JSON.stringify(a[key]) !== JSON.stringify(b[key]))) listener();
      });
      const offPrefs = app.notifications.prefs.subscribe(() => listener());
      return () => {
        offUi();
        offAuth();
        offPrefs();
      };
    },
  });
}
