import { act, cleanup, render, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactElement, ReactNode } from 'react';
import { SessionMeta, type DocStore } from '../../agent/workspaces/sessionMeta';
import { WorkspacesStore } from '../../agent/workspaces/workspacesStore';
import { localConversations } from '../../core/conversations/localConversations';
import { useUiStore } from '../../view/hooks/useUiStore';
import { dismissAllToasts } from '../../core/testing/toasts';
import { App } from '../../shell/App';
import { getRouter } from '../../shell/router';
import { registerShellRoutes } from '../../shell/routes';
import { type ChatStoreState } from '../../shell/services';
import { shellTestRoot } from '../../shell/testing/shellServices';
import { workspacesFromStore } from '../shellServices';
import { viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import type { ViewServices } from '../../view/services/ServicesProvider';
import { phoneScreensOver } from '../../shell/testing/phoneScreens';
import type { PhoneScreenServices } from '../../shell/phone/phoneDevices';

// Shared set-up of the session panel tests: the real conversation store, the real workspaces
// store (its document kept in memory) and the whole app around the panel.

/** The screens' services of the panel tests; a test installs what it changes through it. */
export const shellRoot = shellTestRoot();

export const slots = {
  ErrorBoundary: ({ children }: { children: ReactNode }) => <>{children}</>,
  TooltipLayer: ({ children }: { children: ReactNode }) => <>{children}</>,
};

export function memoryDoc(): DocStore {
  let value: unknown = null;
  return { load: async () => structuredClone(value), save: async (doc) => void (value = structuredClone(doc)) };
}

export function chat(busy: Record<string, boolean> = {}) {
  const state: ChatStoreState = {
    bySession: {},
    busy,
    load: async () => undefined,
    send: async () => true,
    stop: () => undefined,
    regenerate: async () => 'started',
    continueRun: async () => true,
    interject: () => true,
    enqueue: () => true,
    clearLocal: () => undefined,
  };
  return {
    store: { getState: () => state, subscribe: () => () => undefined },
    buildSendContext: (c: { model: string; groupCode: string }) => c,
    newSessionId: () => 'n1',
    ready: true,
  };
}

export const account = {
  status: () => 'authenticated' as const,
  user: () => ({ email: 'ada@example.com' }),
  subscribe: () => () => undefined,
  login: async () => ({}),
  loginWithToken: async () => ({}),
  logout: async () => undefined,
};

export async function setup(
  busy: Record<string, boolean> = {},
  wrap: (app: ReactElement) => ReactElement = (app) => app,
  /**
   * The phone screens' device list and connection (by default no computers and nothing under
   * way), the active computer (by default this one) and remote mode (by default staying here).
   */
  phone: Partial<PhoneScreenServices> & Pick<Partial<ViewServices>, 'computer' | 'remoteMode'> = {},
) {
  const store = new WorkspacesStore({
    store: memoryDoc(),
    meta: new SessionMeta(memoryDoc()),
    conversationWorkspace: async () => undefined,
    setConversationWorkspace: async () => undefined,
  });
  const alpha = await store.createWorkspace(['/tmp/qv-alpha'], 'Alpha');
  const beta = await store.createWorkspace(['/tmp/qv-beta'], 'Beta');
  const gamma = await store.createWorkspace(['/tmp/qv-gamma'], 'Gamma');
  await store.setCurrentWorkspace(alpha.id);
  await localConversations.init();
  await localConversations.saveDraft('s-one', { title: 'First topic' });
  await localConversations.saveDraft('s-two', { title: 'Second topic' });
  await localConversations.setWorkspaceId('s-one', alpha.id);
  await localConversations.setWorkspaceId('s-two', alpha.id);
  const { computer, remoteMode, ...phoneParts } = phone;
  const view = viewServicesOver(store, { ...(computer ? { computer } : {}), ...(remoteMode ? { remoteMode } : {}) });
  shellRoot.useView(Object.assign(view, phoneScreensOver(phoneParts)));
  shellRoot.install({ account, chat: chat(busy), workspaces: workspacesFromStore(store) });
  await act(async () => {
    render(wrap(<App slots={slots} />), { wrapper: shellRoot.Wrapper });
  });
  await act(async () => {
    await getRouter().navigate({ to: '/' as never });
  });
  return { store, alpha, beta, gamma, view };
}

export async function openMenu(testId: string, within_: HTMLElement) {
  await userEvent.click(within(within_).getByTestId(testId));
}

/** Registers the routes once and resets the stores around every test. */
export function installPanelHarness(): void {
  beforeAll(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    window.scrollTo = (() => undefined) as typeof window.scrollTo;
    registerShellRoutes();
  });

  beforeEach(() => {
    useUiStore.setState({
      visualTheme: 'workbench',
      activeTags: [],
      panelFilter: 'all',
      workspaceSort: 'manual',
      collapsedWorkspaces: [],
    });
  });

  afterEach(async () => {
    cleanup();
    shellRoot.reset();
    dismissAllToasts();
    await localConversations.clearAll().catch(() => undefined);
  });
}
