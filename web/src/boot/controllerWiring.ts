/**
 * The page's wiring of remote control from this side: the relay link to an executor, this
 * device's identity and keys, and the stores that follow the executor while it is controlled.
 */
import { remoteAgentsSource } from '../agent/agents/agentsRemote';
import { remotePendingMirror } from '../agent/run/remotePendingMirror';
import type { ChatNotificationDeps, ControlledComputer } from '../agent/run/chatNotifications';
import { boardsRemoteRedirection } from '../boards/remoteRedirect';
import type { BoardsRuntime } from '../boards';
import type { AgentsSource } from '../agent/agents/agentsPersistence';
import { isUnsafeKey } from '../remote/relay/draftDelta';
import { remoteSettingsView, type RemoteSettingsView } from '../remote/controller/remoteSettingsView';
import type { SelectionProvider } from '../model/catalog/selection';
import type { ComposerDrafts, DraftRowWriter } from '../shell/composer/composerDrafts';
import type { ApprovalServices } from '../shell/services';
import { remoteApprovalSlots } from '../remote/controller/remoteApprovals';
import type { ProjectSkillPrefsBackend } from '../skills/projectSkills';
import type { SkillsServices } from '../skills/services';
import type { InstalledSkill } from '../skills/store';
import type { RemoteInspection, WorkspaceInspection } from '../agent/inspect/inspector';
import type { RemoteWorkspacesBackend } from '../agent/workspaces/workspacesStore';
import { getAppVersion } from '../core/device/appVersion';
import { uiStore } from '../core/settings/uiStore';
import type { RemoteGatewayDocument, RemoteGatewayLink } from '../model/gateways/remoteLink';
import { stableDeviceId, type ApiClient, type AuthStore, type SecretStore } from '../model/service';
import type { RelayAccount } from '../remote/relay/pageLink';
import {
  ControllerKeys,
  createRemoteMode,
  type ControllerLink,
  type DeviceInfo,
  type RemoteClient,
  type RemoteModeController,
  type RemoteModeSnapshot,
  type RemoteConversationStore,
  type RemoteSourceContext,
  type RemoteSources,
} from '../remote/controller';
import { effectiveExecutorDeviceName } from '../remote/executor/deviceNames';
import type { RemoteSchedulerBackend } from '../agent/scheduler/schedulerEngine';
import { SCHEDULER_DOC_METHOD, SCHEDULER_OP_METHOD } from '../agent/scheduler/schedulerHostMethods';

export const GATEWAYS_UNSUPPORTED_TEXT = 'this computer does not support third-party gateways; update it first';

export interface ControllerSourceDeps {
  /** The screens' approval queues: the executor's prompts take their place while this page controls it. */
  approvals: { local: ApprovalServices; use(next: ApprovalServices | null): void };
  workspaces: { setRemoteWorkspaces(backend: RemoteWorkspacesBackend | null): void };
  gateways: {
    enter(link: RemoteGatewayLink): Promise<void>;
    leave(): Promise<void>;
    rereadRemote?(): Promise<void>;
  };
  agents?: { setSource(source: AgentsSource | null): void; resetCache(): void };
  /**
   * The page's scheduler, once it exists: while this device is remote it shows and changes the
   * controlled computer's tasks, and its own wait.
   */
  scheduler?: () =>
    { enterRemote(backend: RemoteSchedulerBackend): Promise<void>; leaveRemote(): Promise<void> } | null | undefined;
  drafts?: ComposerDrafts;
  settingsView?: RemoteSettingsView;
  /** Who inspects a workspace while this device controls another. */
  inspection: RemoteInspection;
  /** The page's board host: it forwards to the executor's boards while it is controlled. */
  boards: Pick<BoardsRuntime, 'host'>;
  /** The page's skills and project-skill switches: the executor's stand in while it is controlled. */
  skills: Pick<SkillsServices, 'installed' | 'projectPrefs'>;
}

/** The executor's skills document is read once for the skills and the project-skill switches. */
const SKILLS_DOC_REUSE_MS = 1_000;

interface SkillsDocAnswer {
  skills?: unknown;
  disabledProjectSkills?: unknown;
  projectSkillInvocation?: unknown;
}

function skillsDocReader(host: RemoteSourceContext['host'], now: () => number = Date.now) {
  let cached: { at: number; answer: Promise<SkillsDocAnswer> } | null = null;
  return {
    read(): Promise<SkillsDocAnswer> {
      if (!cached || now() - cached.at > SKILLS_DOC_REUSE_MS) {
        const answer = host('skills.doc', {}, { idempotent: true }).then((a) => (a ?? {}) as SkillsDocAnswer);
        const entry = { at: now(), answer };
        cached = entry;
        answer.catch(() => {
          if (cached === entry) cached = null;
        });
      }
      return cached.answer;
    },
    forget() {
      cached = null;
    },
  };
}

/**
 * The executor's prompts in the approval slots: the page's own queues are put back on leaving
 * (a local run's prompt waits in its own queue until then).
 */
function approvalsSource(sources: RemoteSources, approvals: ControllerSourceDeps['approvals']): () => void {
  return sources.register('approvals', {
    install: ({ client }) =>
      approvals.use({ ...approvals.local, ...remoteApprovalSlots(client), questions: client.questionPrompt }),
    uninstall: () => approvals.use(null),
  });
}

/**
 * The redirections that exist today: approvals, workspaces, gateways, the workspace inspector
 * and the documents, each registered with `sources`.
 */
export function registerControllerSources(sources: RemoteSources, deps: ControllerSourceDeps): () => void {
  const offs = [
    approvalsSource(sources, deps.approvals),
    sources.register('workspaces', {
      install: ({ host }) =>
        deps.workspaces.setRemoteWorkspaces({
          doc: () => host('workspaces.doc', {}, { idempotent: true }),
          op: (name, args) => host('workspaces.op', { name, args }),
        }),
      uninstall: () => deps.workspaces.setRemoteWorkspaces(null),
    }),
    sources.register('gateways', {
      parts: ['gateways'],
      reread: () => deps.gateways.rereadRemote?.(),
      install: ({ host, supports }) =>
        deps.gateways.enter(
          supports('gateways')
            ? {
                doc: async () => (await host('gateways.doc', {}, { idempotent: true })) as RemoteGatewayDocument,
                op: (name, args) => host('gateways.op', { name, args }),
              }
            : {
                // An executor without gateways shows none and refuses changes.
                doc: async () => ({ v: 1, gateways: [] }) as unknown as RemoteGatewayDocument,
                op: async () => {
                  throw new Error(GATEWAYS_UNSUPPORTED_TEXT);
                },
              },
        ),
      uninstall: () => deps.gateways.leave(),
    }),
    sources.register('inspector', {
      install: ({ host }) =>
        deps.inspection.use(
          async (workspaceId) =>
            (await host('workspaces.inspect', { id: workspaceId }, { idempotent: true })) as WorkspaceInspection,
        ),
      uninstall: () => deps.inspection.use(null),
    }),
    ...documentSources(sources, deps),
    sources.register('scheduler', {
      // Scheduled tasks of this computer wait while it drives another; missed ones run after leaving.
      install: ({ host }) =>
        deps.scheduler?.()?.enterRemote({
          doc: () => host(SCHEDULER_DOC_METHOD, {}, { idempotent: true }),
          op: (name, args) => host(SCHEDULER_OP_METHOD, { name, args }),
        }),
      uninstall: () => deps.scheduler?.()?.leaveRemote(),
    }),
    sources.register('boards', boardsRemoteRedirection(deps.boards)),
  ];
  return () => {
    for (const off of offs) off();
  };
}

/** The model selection the catalog reads: the controlled computer's while its settings view is active. */
export function selectionFollowing(
  view: Pick<RemoteSettingsView, 'active' | 'selection'>,
): () => SelectionProvider | null {
  return () => (view.active() ? view.selection : null);
}

/**
 * The documents that follow the executor when it offers them: its settings (whose model
 * selection the catalog reads while the view is active), agents, skills and project-skill switches (with "executor-settings"), and composer drafts (with
 * "composer-drafts"). Without the feature each stays on this device's own copy.
 */
function documentSources(sources: RemoteSources, deps: ControllerSourceDeps): (() => void)[] {
  const offs: (() => void)[] = [];
  let skillsDoc: ReturnType<typeof skillsDocReader> | null = null;
  const settings = deps.settingsView;
  if (settings)
    offs.push(
      sources.register('settings', {
        parts: ['settings'],
        install: async ({ host, supports }) => {
          if (!supports('executor-settings')) return;
          await settings.install((method, args) => host(method, args, { idempotent: method === 'settings.doc' }));
        },
        uninstall: () => settings.clear(),
        reread: () => settings.reload(),
      }),
    );
  const agents = deps.agents;
  if (agents)
    offs.push(
      sources.register('agents', {
        parts: ['agents'],
        install: ({ host, supports }) => {
          if (!supports('executor-settings')) return;
          agents.setSource(remoteAgentsSource((method, args, idempotent) => host(method, args, { idempotent })));
        },
        uninstall: () => agents.setSource(null),
        reread: () => agents.resetCache(),
      }),
    );
  let projectPrefs: ProjectSkillPrefsBackend | null = null;
  const { installed, projectPrefs: prefs } = deps.skills;
  offs.push(
    sources.register('skills', {
      parts: ['skills'],
      install: ({ host, supports }) => {
        if (!supports('executor-settings')) return;
        const reader = skillsDocReader(host);
        skillsDoc = reader;
        installed.setBackend({
          list: async () => {
            const skills = (await reader.read()).skills;
            return Array.isArray(skills) ? (structuredClone(skills) as InstalledSkill[]) : [];
          },
          op: async (name, args) => {
            reader.forget();
            return host('skills.op', { name, args });
          },
        });
      },
      uninstall: () => {
        skillsDoc = null;
        installed.setBackend(null);
      },
      reread: async () => {
        skillsDoc?.forget();
        // Setting the backend again starts the store over; the list is then read anew.
        installed.setBackend(installed.backend());
        await installed.load();
      },
    }),
    sources.register('project-skills', {
      parts: ['skills'],
      install: ({ host, supports }) => {
        if (!supports('executor-settings')) return;
        const reader = skillsDoc ?? skillsDocReader(host);
        const op = async (name: string, args: unknown[]) => {
          reader.forget();
          await host('skills.op', { name, args });
        };
        projectPrefs = {
          disabled: async () => {
            const list = (await reader.read()).disabledProjectSkills;
            return Array.isArray(list) ? list.filter((k): k is string => typeof k === 'string') : [];
          },
          invocation: async () => {
            const map = (await reader.read()).projectSkillInvocation;
            const out: Record<string, string> = {};
            if (map && typeof map === 'object')
              for (const [key, mode] of Object.entries(map as Record<string, unknown>))
                if (typeof mode === 'string' && !isUnsafeKey(key)) out[key] = mode;
            return out;
          },
          setEnabled: (key, id, on) => op('setProjectSkillEnabled', [key, id, on]),
          setInvocation: (key, id, mode) => op('setProjectSkillInvocation', [key, id, mode]),
        };
        prefs.setBackend(projectPrefs);
      },
      uninstall: () => {
        projectPrefs = null;
        prefs.setBackend(null);
      },
      reread: async () => {
        if (!projectPrefs) return;
        skillsDoc?.forget();
        prefs.setBackend(projectPrefs);
        await prefs.load();
      },
    }),
  );
  const drafts = deps.drafts;
  if (drafts)
    offs.push(
      sources.register('composer-drafts', {
        install: ({ host, supports }) => {
          if (!supports('composer-drafts')) return;
          drafts.setRemote({
            get: (key) => host('drafts.get', { key }, { idempotent: true }),
            put: async (entries) => void (await host('drafts.put', { entries })),
          });
        },
        uninstall: () => drafts.setRemote(null),
      }),
    );
  return offs;
}

function devicesOf(answer: unknown): DeviceInfo[] {
  const list = Array.isArray(answer) ? answer : (answer as { devices?: unknown } | null)?.devices;
  return Array.isArray(list)
    ? list.filter((d): d is DeviceInfo => !!d && typeof (d as { deviceId?: unknown }).deviceId === 'string')
    : [];
}

/** The relay link's code is loaded with the first link opened. */
async function pageLink(account: RelayAccount, targetDeviceId: string): Promise<ControllerLink> {
  const link = await import('./controllerLink');
  return link.pageLink(account, targetDeviceId);
}

/**
 * The page's controller: this device's identity and keys, the relay link, the account's devices,
 * and the stores that follow the executor (the conversation store first).
 */
export function pageRemoteMode(deps: {
  sources: RemoteSources;
  conversations: RemoteConversationStore;
  reloadLocal(): Promise<void>;
  applyRemoteMessagePatch(sessionId: string, messageKey: string, patch: unknown): void;
  /** The page's unsent drafts, written out before the executor changes. */
  drafts: Pick<ComposerDrafts, 'flush'>;
  /** The service client, which lists the account's devices. */
  api: ApiClient;
  /** The account's store, whose sign-in renews the relay ticket. */
  auth: AuthStore;
  /** The page's secret store, which keeps the controller's keys. */
  secrets: SecretStore;
  /** The page's device tokens, which the relay link presents. */
  tokens: RelayAccount['tokens'];
}): RemoteModeController {
  const ui = () => uiStore.getState();
  return createRemoteMode({
    deviceId: () => stableDeviceId(),
    identity: async () => ({
      deviceId: stableDeviceId(),
      name: effectiveExecutorDeviceName(ui().remoteDeviceName, undefined, 'linux'),
      platform: 'linux',
      appVersion: await getAppVersion(),
    }),
    keys: new ControllerKeys(() => deps.secrets),
    openLink: (targetDeviceId) => pageLink(deps, targetDeviceId),
    listingLink: () => pageLink(deps, ''),
    serviceDevices: async () => devicesOf(await deps.api.relayDevices()),
    conversations: deps.conversations,
    sources: deps.sources,
    settings: {
      connectedAt: () => ui().remoteConnectedAt,
      setConnectedAt: (value) => {
        for (const id of Object.keys(value)) if (value[id] !== ui().remoteConnectedAt[id]) ui().markRemoteConnected(id);
      },
      lastRemoteDeviceId: () => ui().lastRemoteDeviceId,
      setLastRemoteDeviceId: (id) => ui().setLastRemoteDeviceId(id),
    },
    reloadLocal: () => deps.reloadLocal(),
    flushDrafts: () => deps.drafts.flush(),
    pendingMirror: remotePendingMirror,
    onMessagePatch: (sessionId, key, patch) => deps.applyRemoteMessagePatch(sessionId, key, patch),
  });
}

// The registries the controller's stores are already registered with.
const wired = new WeakSet<RemoteSources>();

/** Sets up, once for `sources`, the stores that follow the executor while this page controls it. */
export function startRemoteController(
  sources: RemoteSources,
  stores: ControllerSourceDeps & {
    /** The page's unsent drafts: they persist on this device and follow the executor while it is controlled. */
    drafts: ComposerDrafts;
    /** Where conversations that only have a draft are listed (in remote mode, on the controlled computer). */
    draftRows?: DraftRowWriter;
  },
): void {
  if (wired.has(sources)) return;
  wired.add(sources);
  // Unsent drafts persist on this device, and follow the executor while it is controlled.
  const drafts = stores.drafts;
  if (stores.draftRows) drafts.setRowWriter(stores.draftRows);
  if (typeof document !== 'undefined')
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') void drafts.flush().catch(() => undefined);
    });
  registerControllerSources(sources, { settingsView: remoteSettingsView, ...stores, drafts });
}

/** The computer this device controls as its notifications see it: name, link, prompts and notices. */
export function controlledComputerView(remote: RemoteModeController): NonNullable<ChatNotificationDeps['remote']> {
  let cached:
    { client: RemoteClient; snapshot: RemoteModeSnapshot; running: number; view: ControlledComputer } | undefined;
  return {
    current: () => {
      const client = remote.currentClient();
      const snapshot = remote.snapshot();
      if (!client || snapshot.mode.kind !== 'remote') return (cached = undefined);
      const running = remote.running().size;
      if (cached?.client === client && cached.snapshot === snapshot && cached.running === running) return cached.view;
      const view: ControlledComputer = {
        deviceId: snapshot.mode.deviceId,
        deviceName: snapshot.mode.device.name ?? '',
        peerOnline: snapshot.peerOnline,
        running,
        shell: client.shellPrompt,
        action: client.actionPrompt,
        questions: client.questionPrompt,
      };
      cached = { client, snapshot, running, view };
      return view;
    },
    subscribe: (listener) => remote.subscribe(listener),
    notices: () => remote.notices(),
    subscribeNotices: (listener) => remote.subscribeNotices(listener),
  };
}
