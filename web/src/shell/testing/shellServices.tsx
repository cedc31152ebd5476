/**
 * The screens' services for a test: the shell's record over what the test hands it (the rest
 * shows the stored conversations, no account, no models) beside the view's services, and the
 * provider a screen renders under, as the root hands them to the page.
 */
import { createElement, useSyncExternalStore, type ReactNode } from 'react';
import { ApprovalQueue } from '../../agent/approvals/queue';
import { localConversations } from '../../core/conversations/localConversations';
import type { StoredMessage } from '../../core/conversations/types';
import type { WorkspacesStore } from '../../agent/workspaces/workspacesStore';
import { ServicesProvider, type ViewServices } from '../../view/services/ServicesProvider';
import { newStore, viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import type {
  AccountServices,
  ApprovalServices,
  ApprovalSwitch,
  ChatStoreLike,
  ChatStoreState,
  ModelServices,
  SessionMessage,
  ShellLayerServices,
  ShellServices,
} from '../services';

/** What a test hands the shell's record; `approvals` are the page's own queues. */
export type TestShellParts = Partial<Omit<ShellServices, 'approvals'>> & { approvals?: ApprovalServices };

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

/** Approval queues with nothing waiting. */
export function emptyApprovals(): ApprovalServices {
  return { shell: new ApprovalQueue({ idPrefix: 'shell' }), actions: new ApprovalQueue({ idPrefix: 'action' }) };
}

/** A switch that always answers the same queues. */
export function fixedApprovals(approvals: ApprovalServices): ApprovalSwitch {
  return { current: () => approvals, subscribe: () => () => undefined };
}

/** The shell's record over `parts`. */
export function testShellServices(parts: TestShellParts = {}): ShellServices {
  const { approvals, components, ...rest } = parts;
  return {
    chat: {
      store: storedChatStore(),
      buildSendContext: (choice) => ({ ...choice }),
      newSessionId: () => 'new-1',
      ready: false,
    },
    account: anonymousAccount,
    models: noModels,
    gateways: null,
    workspaces: null,
    remoteControlled: () => false,
    agents: null,
    ...rest,
    components: components ?? {},
    approvals: fixedApprovals(approvals ?? emptyApprovals()),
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
  let current: ShellLayerServices | null = null;
  const services = (): ShellLayerServices => {
    viewServices ??= viewServicesOver(newStore(), view);
    current ??= { ...viewServices, shell: testShellServices(parts) };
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
