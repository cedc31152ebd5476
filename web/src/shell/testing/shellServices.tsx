/**
 * The screens' services for a test: the shell's record over what the test hands it (the rest
 * shows the stored conversations, no account, no models) beside the view's services, and the
 * provider a screen renders under, as the root hands them to the page.
 */
import { createElement, useSyncExternalStore, type ReactNode } from 'react';
import { ApprovalQueue } from '../../agent/approvals/queue';
import { QuestionQueue } from '../../agent/approvals/questions';
import { PendingInputs } from '../../agent/loop/interjections';
import { localConversations } from '../../core/conversations/localConversations';
import type { StoredMessage } from '../../core/conversations/types';
import type { WorkspacesStore } from '../../agent/workspaces/workspacesStore';
import { unavailableImportService } from '../../migration/importService';
import { ShareFeedback } from '../account/shareFeedback';
import { ServicesProvider, type ViewServices } from '../../view/services/ServicesProvider';
import { newStore, viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import type { ComposerDraftBook } from '../composer/draftStore';
import { memoryDraftBook } from './drafts';
import type {
  AccountServices,
  ApprovalServices,
  ApprovalSwitch,
  ChatServices,
  ChatStoreLike,
  ChatStoreState,
  AgentServices,
  ChangeServices,
  GatewayServices,
  ModelServices,
  SessionMessage,
  ShellComponents,
  ShellLayerServices,
  ShellServices,
  WorkspaceServices,
} from '../services';

/**
 * What a test hands the shell's record; `approvals` are the page's own queues, `components` the
 * pages the test renders (the rest render nothing), and a chat without drafts gets the root's
 * memory drafts.
 */
export type TestShellParts = Partial<Omit<ShellServices, 'approvals' | 'components' | 'chat'>> & {
  /** The chat side; without `pending`, an inbox that holds nothing; without `drafts`, the root's. */
  chat?: TestChat;
  /** Without `questions` and `scopesOf`, no questions and no remembered kinds. */
  approvals?: TestApprovals;
  components?: Partial<ShellComponents>;
};

function emitter() {
  const listeners = new Set<() => void>();
  return {
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    emit() {
      for (const listener of [...listeners]) listener();
    },
  };
}

function storedToSession(message: StoredMessage): SessionMessage {
  const status =
    message.status === 'streaming' || message.status === 'pending' || message.status === 'error'
      ? message.status
      : 'done';
  return {
    key: message.id,
    role: message.role === 'user' ? 'user' : 'assistant',
    content: message.content,
    status,
    ...(message.model ? { model: message.model } : {}),
    timestamp: message.createdAt,
    ...(message.process !== undefined ? { process: message.process } : {}),
    ...(message.error !== undefined ? { error: message.error } : {}),
    ...(message.stopped ? { stopped: true } : {}),
  };
}

/** Shows what the conversation store holds; every action that would run the agent refuses. */
export function storedChatStore(): ChatStoreLike {
  const events = emitter();
  let state: ChatStoreState;
  const setSession = (id: string, list: SessionMessage[] | undefined, error?: string) => {
    state = {
      ...state,
      bySession: { ...state.bySession, [id]: list },
      loadErrors: { ...state.loadErrors, [id]: error },
    };
    events.emit();
  };
  const refuse = async (): Promise<never> => {
    throw new Error('this test runs no agent');
  };
  state = {
    bySession: {},
    busy: {},
    stopping: {},
    loadErrors: {},
    async load(sessionId) {
      try {
        const bundle = await localConversations.load(sessionId);
        setSession(sessionId, (bundle?.messages ?? []).map(storedToSession));
      } catch (error) {
        setSession(sessionId, [], error instanceof Error ? error.message : String(error));
      }
    },
    send: refuse,
    regenerate: refuse,
    continueRun: refuse,
    interject: refuse,
    enqueue: refuse,
    stop() {},
    clearLocal(sessionId) {
      setSession(sessionId, undefined);
    },
  };
  return { getState: () => state, subscribe: events.subscribe };
}

const anonymousAccount: AccountServices = {
  status: () => 'anonymous',
  user: () => null,
  subscribe: () => () => undefined,
  login: async () => {
    throw new Error('this test signs nobody in');
  },
  loginWithToken: async () => {
    throw new Error('this test signs nobody in');
  },
  logout: async () => undefined,
};

const noModels: ModelServices = {
  list: () => [],
  current: () => null,
  select: () => undefined,
  subscribe: () => () => undefined,
};

/** No gateways; adding one is refused. */
const noGateways: GatewayServices = {
  list: () => [],
  subscribe: () => () => undefined,
  load: async () => undefined,
  setEnabled: async () => undefined,
  remove: async () => undefined,
  create: async () => {
    throw new Error('this test keeps no gateways');
  },
  update: async () => undefined,
  setKey: async () => undefined,
  refresh: async () => undefined,
};

/** No workspaces; switching to one is refused. */
const noWorkspaces: WorkspaceServices = {
  doc: () => NO_WORKSPACES_DOC,
  load: async () => undefined,
  switchTo: async () => {
    throw new Error('this test keeps no workspaces');
  },
  subscribe: () => () => undefined,
  update: async () => undefined,
  pinSecurity: async () => undefined,
  setPinned: async () => undefined,
  move: async () => undefined,
  setArchived: async () => undefined,
};
const NO_WORKSPACES_DOC = { workspaces: [], currentId: '' };

/** Gateway services with `parts` replacing the members a test needs (the rest keep none). */
export function testGateways(parts: Partial<GatewayServices>): GatewayServices {
  return { ...noGateways, ...parts };
}

/** Workspace services with `parts` replacing the members a test needs (the rest keep none). */
export function testWorkspaces(parts: Partial<WorkspaceServices>): WorkspaceServices {
  return { ...noWorkspaces, ...parts };
}

/** The default agent only; binding another is refused. */
const noAgents: AgentServices = {
  list: () => [],
  forSession: () => undefined,
  bind: async () => {
    throw new Error('this test keeps no agents');
  },
  subscribe: () => () => undefined,
};

/** Undo and diffs over `baselines` (the turn engine's `Baselines` fits); its folders are all there. */
export function changesOver(
  baselines: Pick<ChangeServices, 'revertFile' | 'revertFiles' | 'fileBaseline'>,
): ChangeServices {
  return {
    revertFile: (conversationId, root, path, roots) => baselines.revertFile(conversationId, root, path, roots),
    revertFiles: (conversationId, root, paths, roots) => baselines.revertFiles(conversationId, root, paths, roots),
    fileBaseline: (conversationId, path) => baselines.fileBaseline(conversationId, path),
    folderMissing: async () => false,
  };
}

/** No baselines: nothing shows as changed, and undo finds nothing to put back. */
const noChanges: ChangeServices = changesOver({
  fileBaseline: async () => undefined,
  revertFile: async (_conversationId, _root, path) => ({ ok: false, path, reason: 'this test keeps no baselines' }),
  revertFiles: async (_conversationId, _root, paths) => ({
    restored: [],
    deleted: [],
    failed: paths.map((path) => ({ path, reason: 'this test keeps no baselines' })),
  }),
});

/** Share feedback that finds no activity and keeps no counters. */
function noShareActivity(): ShareFeedback {
  return new ShareFeedback({
    summary: async () => ({
      latest_id: 0,
      unseen: { count: 0, registers: 0, views: 0, actions: 0 },
      totals: { shares: 0, views: 0, visitors: 0, registers: 0 },
    }),
    storage: () => null,
  });
}

/** The pages a test does not render. */
const noPages: ShellComponents = {
  QrLogin: () => null,
  QrApprovePage: () => null,
  SharedItemPage: () => null,
};

export type TestChat = Omit<ChatServices, 'pending' | 'drafts'> & Partial<Pick<ChatServices, 'pending' | 'drafts'>>;
export type TestApprovals = Omit<ApprovalServices, 'questions' | 'scopesOf'> & Partial<ApprovalServices>;

/** The chat side a test hands, with an empty inbox and `drafts` unless it brings its own. */
export function testChat(chat: TestChat, drafts: ComposerDraftBook = memoryDraftBook()): ChatServices {
  return { pending: new PendingInputs(), drafts, ...chat };
}

/** Approval queues with nothing waiting. */
export function emptyApprovals(): ApprovalServices {
  return approvalsOf({
    shell: new ApprovalQueue({ idPrefix: 'shell' }),
    actions: new ApprovalQueue({ idPrefix: 'action' }),
  });
}

/** The queues a test hands, with no questions and nothing remembered unless it brings its own. */
export function approvalsOf(approvals: TestApprovals): ApprovalServices {
  return { questions: new QuestionQueue(), scopesOf: () => ({ session: false, always: false }), ...approvals };
}

/** A switch that always answers the same queues. */
export function fixedApprovals(approvals: ApprovalServices): ApprovalSwitch {
  return { current: () => approvals, subscribe: () => () => undefined };
}

/** The shell's record over `parts`; `drafts` serves a chat that brings none. */
export function testShellServices(
  parts: TestShellParts = {},
  drafts: ComposerDraftBook = memoryDraftBook(),
): ShellServices {
  const { approvals, components, chat, ...rest } = parts;
  return {
    chat: testChat(
      chat ?? {
        store: storedChatStore(),
        buildSendContext: (choice) => ({ ...choice }),
        newSessionId: () => 'new-1',
        ready: false,
      },
      drafts,
    ),
    account: anonymousAccount,
    models: noModels,
    gateways: noGateways,
    workspaces: noWorkspaces,
    changes: noChanges,
    imports: unavailableImportService(),
    remoteControlled: () => false,
    agents: noAgents,
    shareFeedback: noShareActivity(),
    ...rest,
    components: { ...noPages, ...components },
    approvals: fixedApprovals(approvals ? approvalsOf(approvals) : emptyApprovals()),
  };
}

/** The view's services (over `store`, with `view` replacing members) and the shell's record over `parts`. */
export function shellServicesOver(
  parts: TestShellParts = {},
  view: Partial<ViewServices> = {},
  store: WorkspacesStore = newStore(),
): ShellLayerServices {
  return { ...viewServicesOver(store, view), shell: testShellServices(parts) };
}

/** Renders `children` under the services, as the root's provider does. */
export function WithShellServices({ services, children }: { services: ShellLayerServices; children?: ReactNode }) {
  return createElement(ServicesProvider, { services }, children);
}

/** A `render` wrapper that hands a screen these services. */
export function shellWrapper(services: ShellLayerServices = shellServicesOver()) {
  return function ShellServicesWrapper({ children }: { children?: ReactNode }) {
    return createElement(ServicesProvider, { services }, children);
  };
}

/**
 * A test file's screens services that the test changes as it goes (`install` replaces the members
 * it names, `reset` goes back to none); screens rendered with `wrapper` re-render on a change.
 */
export interface ShellTestRoot {
  install(parts: TestShellParts): void;
  reset(): void;
  /** The services as they are now. */
  services(): ShellLayerServices;
  /** The shell's record as it is now. */
  shell(): ShellServices;
  /** Renders the screens over these view services from now on (until `reset`). */
  useView(view: ViewServices): void;
  /** These view services with the shell's record as it is now. */
  over(view: ViewServices): ShellLayerServices;
  /** A `render` wrapper: the screen under the services, re-rendered when they change. */
  Wrapper(props: { children?: ReactNode }): ReactNode;
}

export function shellTestRoot(view: Partial<ViewServices> = {}): ShellTestRoot {
  const events = emitter();
  let viewServices: ViewServices | null = null;
  let parts: TestShellParts = {};
  // One page's drafts until `reset`, whatever is installed in between.
  let drafts = memoryDraftBook();
  let current: ShellLayerServices | null = null;
  const services = (): ShellLayerServices => {
    viewServices ??= viewServicesOver(newStore(), view);
    current ??= { ...viewServices, shell: testShellServices(parts, drafts) };
    return current;
  };
  const changed = () => {
    current = null;
    events.emit();
  };
  return {
    install(next) {
      parts = { ...parts, ...next, components: { ...parts.components, ...next.components } };
      changed();
    },
    reset() {
      parts = {};
      drafts = memoryDraftBook();
      viewServices = null;
      changed();
    },
    useView(given) {
      viewServices = given;
      changed();
    },
    services,
    shell: () => services().shell,
    over: (given) => ({ ...given, shell: services().shell }),
    Wrapper: function ShellTestServices({ children }: { children?: ReactNode }) {
      const value = useSyncExternalStore(events.subscribe, services, services);
      return createElement(ServicesProvider, { services: value }, children);
    },
  };
}
