import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { lazy, type ReactNode } from 'react';
import { localConversations } from '../core/conversations/localConversations';
import { useUiStore } from '../view/hooks/useUiStore';
import { App } from './App';
import { createRoute, lazyRouteComponent } from '@tanstack/react-router';
import { getRouter, registerRootHost, registerRoutes } from './router';
import { registerSettingsSection, registerSettingsTab } from './settings/settingsRegistry';
import { registerShellRoutes, workbenchRoute } from './routes';
import { type AccountServices, type AuthStatus, type ChatStoreState } from './services';
import { dismissAllToasts } from '../core/testing/toasts';
import { whenWorkbenchShown } from './workbenchShown';
import { filesStore } from '../view/files/filesStore';
import { ServicesProvider } from '../view/services/ServicesProvider';
import { viewServicesOver } from '../view/workbench/workspace/testing/panelFixtures';
import { shellTestRoot, testWorkspaces } from './testing/shellServices';

const shellRoot = shellTestRoot();

// Quick open lists one file of the active computer, and the viewer reads it as text.
vi.mock('../core/bridge/bridge', async (original) => {
  const real = await original<typeof import('../core/bridge/bridge')>();
  const bridge = {
    ...real.localBridge,
    workspaceFileIndex: async () => ({ files: ['src/app.ts'], truncated: false }),
    workspaceReadText: async () => 'export const answer = 42;\n',
  };
  return { ...real, bridgeOf: () => bridge };
});

const slots = {
  ErrorBoundary: ({ children }: { children: ReactNode }) => <>{children}</>,
  TooltipLayer: ({ children }: { children: ReactNode }) => <>{children}</>,
};

function fakeAccount(initial: AuthStatus) {
  let status = initial;
  const listeners = new Set<() => void>();
  const logins: string[] = [];
  const account: AccountServices = {
    status: () => status,
    user: () => (status === 'authenticated' ? { email: 'ada@example.com' } : null),
    subscribe: (l) => (listeners.add(l), () => listeners.delete(l)),
    login: async (email) => {
      logins.push(email);
      status = 'authenticated';
      for (const l of listeners) l();
      return {};
    },
    loginWithToken: async () => ({}),
    logout: async () => undefined,
  };
  return { account, logins };
}

function fakeChat(busy: Record<string, boolean> = {}) {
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

let root: ReturnType<typeof render> | null = null;

async function renderAt(path: string) {
  await act(async () => {
    root = render(
      <ServicesProvider services={shellRoot.over(viewServicesOver())}>
        <App slots={slots} />
      </ServicesProvider>,
    );
  });
  await act(async () => {
    await getRouter().navigate({ to: path as never });
  });
}

beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  window.scrollTo = (() => undefined) as typeof window.scrollTo;
  registerShellRoutes();
});

afterEach(async () => {
  useUiStore.setState({ visualTheme: 'workbench' });
  root?.unmount();
  root = null;
  cleanup();
  dismissAllToasts();
  await localConversations.clearAll().catch(() => undefined);
});

describe('route guard', () => {
  // The file's first test, so that no earlier one has shown the workbench yet.
  test('a signed-out user lands on the sign-in page and reaches the chat after signing in', async () => {
    const { account, logins } = fakeAccount('anonymous');
    shellRoot.install({ account, chat: fakeChat() });
    const workbenchWork = vi.fn();
    whenWorkbenchShown(workbenchWork);
    await renderAt('/');
    await vi.waitFor(() => expect(getRouter().state.location.pathname).toBe('/login'));
    expect(await screen.findByTestId('login-email')).toBeTruthy();
    expect(workbenchWork).not.toHaveBeenCalled();
    await userEvent.type(await screen.findByTestId('login-email'), 'ada@example.com');
    await userEvent.type(screen.getByTestId('login-password'), 'secret');
    await userEvent.click(screen.getByTestId('login-submit'));
    await vi.waitFor(() => expect(getRouter().state.location.pathname).toBe('/'));
    expect(logins).toEqual(['ada@example.com']);
    expect(await screen.findByTestId('chat-page')).toBeTruthy();
    expect(workbenchWork).toHaveBeenCalledTimes(1);
  });

  test('a signed-in user who opens "/login" is sent to "/"', async () => {
    shellRoot.install({ account: fakeAccount('authenticated').account, chat: fakeChat() });
    await renderAt('/login');
    await vi.waitFor(() => expect(getRouter().state.location.pathname).toBe('/'));
    expect(await screen.findByTestId('empty-chat')).toBeTruthy();
  });

  test('signing out elsewhere leaves the chat for the sign-in page', async () => {
    const { account } = fakeAccount('authenticated');
    const listeners = new Set<() => void>();
    let status: AuthStatus = 'authenticated';
    shellRoot.install({
      account: { ...account, status: () => status, subscribe: (l) => (listeners.add(l), () => listeners.delete(l)) },
      chat: fakeChat(),
    });
    await renderAt('/');
    expect(await screen.findByTestId('chat-page')).toBeTruthy();
    act(() => {
      status = 'anonymous';
      for (const l of listeners) l();
    });
    await vi.waitFor(() => expect(getRouter().state.location.pathname).toBe('/login'));
  });

  test('on a fresh start the guard waits for the account and never paints the chat before the sign-in page', async () => {
    const { account } = fakeAccount('anonymous');
    const listeners = new Set<() => void>();
    let status: AuthStatus = 'booting';
    shellRoot.install({
      account: { ...account, status: () => status, subscribe: (l) => (listeners.add(l), () => listeners.delete(l)) },
      chat: fakeChat(),
    });
    // Every element the page ever showed, not only what is left at the end.
    const seen = new Set<string>();
    const observer = new MutationObserver(() => {
      for (const el of document.querySelectorAll('[data-testid]')) seen.add(el.getAttribute('data-testid')!);
    });
    observer.observe(document.body, { childList: true, subtree: true });
    await act(async () => {
      root = render(
        <ServicesProvider services={shellRoot.over(viewServicesOver())}>
          <App slots={slots} />
        </ServicesProvider>,
      );
    });
    await act(async () => {
      void getRouter().navigate({ to: '/' });
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(screen.queryByTestId('chat-page')).toBeNull();
    act(() => {
      status = 'anonymous';
      for (const l of listeners) l();
    });
    expect(await screen.findByTestId('login-page')).toBeTruthy();
    observer.disconnect();
    expect(getRouter().state.location.pathname).toBe('/login');
    expect([...seen].filter((id) => id === 'chat-page' || id === 'composer-input')).toEqual([]);
  });

  test('a session restored during start-up opens the chat once the account is known', async () => {
    const listeners = new Set<() => void>();
    let status: AuthStatus = 'booting';
    const { account } = fakeAccount('authenticated');
    shellRoot.install({
      account: { ...account, status: () => status, subscribe: (l) => (listeners.add(l), () => listeners.delete(l)) },
      chat: fakeChat(),
    });
    await act(async () => {
      root = render(
        <ServicesProvider services={shellRoot.over(viewServicesOver())}>
          <App slots={slots} />
        </ServicesProvider>,
      );
    });
    act(() => {
      status = 'authenticated';
      for (const l of listeners) l();
    });
    expect(await screen.findByTestId('chat-page')).toBeTruthy();
    expect(getRouter().state.location.pathname).toBe('/');
  });

  test('a failed sign-in shows the error and stays', async () => {
    const { account } = fakeAccount('anonymous');
    account.login = async () => {
      throw new Error('The email or password is incorrect');
    };
    shellRoot.install({ account, chat: fakeChat() });
    await renderAt('/login');
    await userEvent.type(await screen.findByTestId('login-email'), 'a@b.c');
    await userEvent.type(screen.getByTestId('login-password'), 'x');
    await userEvent.click(screen.getByTestId('login-submit'));
    expect((await screen.findByTestId('login-error')).textContent).toBe('The email or password is incorrect');
    expect(getRouter().state.location.pathname).toBe('/login');
  });
});

describe('session list', () => {
  async function seed() {
    await localConversations.init();
    await localConversations.saveDraft('s-one', { title: 'First topic' });
    await localConversations.saveDraft('s-two', { title: 'Second topic' });
  }

  test('opens, renames (cut to 20 characters) and deletes a conversation', async () => {
    await seed();
    shellRoot.install({ account: fakeAccount('authenticated').account, chat: fakeChat() });
    await renderAt('/');
    const row = await screen.findByTestId('session-row-s-one');
    await userEvent.click(row);
    await vi.waitFor(() => expect(getRouter().state.location.pathname).toBe('/chat/s-one'));
    expect(row.getAttribute('data-active')).toBe('true');

    await userEvent.click(within(row).getByTestId('session-menu-s-one'));
    await userEvent.click(screen.getByTestId('session-rename-s-one'));
    const input = await screen.findByTestId('session-rename-input-s-one');
    fireEvent.change(input, { target: { value: '  A much longer name than allowed  ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await vi.waitFor(() =>
      expect(localConversations.snapshot().find((r) => r.id === 's-one')?.title).toBe('A much longer name t'),
    );

    await userEvent.click(within(screen.getByTestId('session-row-s-one')).getByTestId('session-menu-s-one'));
    await userEvent.click(screen.getByTestId('session-delete-s-one'));
    await userEvent.click(await screen.findByTestId('session-delete-dialog-s-one-confirm'));
    await vi.waitFor(() => expect(localConversations.snapshot().map((r) => r.id)).toEqual(['s-two']));
    await vi.waitFor(() => expect(getRouter().state.location.pathname).toBe('/chat'));
    expect(screen.queryByTestId('session-row-s-one')).toBeNull();
  });

  test.each([
    [
      'the session row',
      'session-rename-input-s-long',
      async (row: HTMLElement) => {
        await userEvent.click(within(row).getByTestId('session-menu-s-long'));
        await userEvent.click(screen.getByTestId('session-rename-s-long'));
      },
    ],
    [
      'the chat header',
      'rename-dialog-input',
      async () => {
        await userEvent.click(await screen.findByTestId('chat-title'));
      },
    ],
  ])(
    'the rename box of %s starts with a long name cut to the limit, so typing at its end works',
    async (_where, inputId, open) => {
      await localConversations.init();
      await localConversations.saveDraft('s-long', { title: 'A conversation title far over the limit' });
      shellRoot.install({ account: fakeAccount('authenticated').account, chat: fakeChat() });
      await renderAt('/chat/s-long');
      await open(await screen.findByTestId('session-row-s-long'));
      const input = (await screen.findByTestId(inputId)) as HTMLInputElement;
      expect(input.value).toBe('A conversation title');
      await userEvent.type(input, '{End}{Backspace}{Backspace}{Backspace}{Backspace}{Backspace}topic');
      expect(input.value).toBe('A conversation topic');
    },
  );

  test.each([
    [
      'a conversation asks before anything is made public',
      [
        { key: 'm1', role: 'user' as const, content: 'What is my key?', status: 'done', timestamp: 1 },
        {
          key: 'm2',
          role: 'assistant' as const,
          content: 'It is sk-abcdefghijklmnopqrstuvwx.',
          status: 'done',
          timestamp: 2,
        },
      ],
      'share-consent',
      ['2 messages: your questions and the final answers', 'Secrets found in 1 messages were masked'],
    ],
    ['an empty conversation has nothing to share', [], 'share-error', ['This conversation has nothing to share yet']],
  ])('"Share conversation" in the header menu: %s', async (_name, messages, shown, texts) => {
    await localConversations.init();
    await localConversations.saveDraft('s-share', { title: 'Key talk' });
    for (const [i, message] of messages.entries()) await localConversations.putMessage('s-share', message, i + 1);
    shellRoot.install({ account: fakeAccount('authenticated').account, chat: fakeChat() });
    await renderAt('/chat/s-share');
    await userEvent.click(await screen.findByTestId('chat-header-menu'));
    await userEvent.click(await screen.findByTestId('header-share'));
    const box = await screen.findByTestId(shown);
    for (const text of texts) expect(box.textContent).toContain(text);
    expect(screen.getByTestId('share-dialog').textContent).not.toContain('sk-abcdefghijklmnopqrstuvwx');
    await userEvent.click(screen.getByTestId('share-close'));
    expect(screen.queryByTestId('share-dialog')).toBeNull();
  });

  test('a running conversation is not deleted', async () => {
    await seed();
    shellRoot.install({ account: fakeAccount('authenticated').account, chat: fakeChat({ 's-two': true }) });
    await renderAt('/');
    const row = await screen.findByTestId('session-row-s-two');
    expect(row.getAttribute('data-running')).toBe('true');
    await userEvent.click(within(row).getByTestId('session-menu-s-two'));
    await userEvent.click(screen.getByTestId('session-delete-s-two'));
    await userEvent.click(await screen.findByTestId('session-delete-dialog-s-two-confirm'));
    expect(
      await screen.findByText('This session is still running in the background; open it and stop it first'),
    ).toBeTruthy();
    expect(
      localConversations
        .snapshot()
        .map((r) => r.id)
        .sort(),
    ).toEqual(['s-one', 's-two']);
  });
});

describe('chat page', () => {
  test('shows the stored turns and a first send moves to the new conversation', async () => {
    const chat = fakeChat();
    const state = chat.store.getState();
    state.bySession['s-9'] = [
      { key: 'u1', role: 'user', content: 'Read the file', status: 'done' },
      { key: 'a1', role: 'assistant', content: 'The file says hello.', status: 'done' },
      { key: 'u2', role: 'user', content: 'Again', status: 'done' },
      { key: 'a2', role: 'assistant', content: '', status: 'error', error: { message: 'Model overloaded' } },
    ];
    const sent: string[] = [];
    state.send = async (id) => {
      sent.push(id);
      return true;
    };
    shellRoot.install({
      account: fakeAccount('authenticated').account,
      chat,
      models: {
        list: () => [],
        current: () => ({ model: 'm', groupCode: 'g' }),
        select: () => undefined,
        subscribe: () => () => undefined,
      },
    });
    await renderAt('/chat/s-9');
    const assistant = await screen.findAllByTestId('message-assistant');
    expect(assistant[0]!.textContent).toContain('The file says hello.');
    expect(within(assistant[1]!).getByTestId('message-error').textContent).toBe('Model overloaded');
    expect(screen.getAllByTestId('message-user').map((m) => m.textContent)).toEqual(['Read the file', 'Again']);

    await act(async () => {
      await getRouter().navigate({ to: '/chat/$sessionId', params: { sessionId: 'new' } });
    });
    expect(await screen.findByTestId('empty-chat')).toBeTruthy();
    await userEvent.type(screen.getByTestId('composer-input'), 'Start something{Enter}');
    await vi.waitFor(() => expect(getRouter().state.location.pathname).toBe('/chat/n1'));
    expect(sent).toEqual(['n1']);
  });
});

describe('a turn that failed on the gateway setup', () => {
  test('reads as a setup problem and leads to the gateway settings', async () => {
    const chat = fakeChat();
    chat.store.getState().bySession['s-gw'] = [
      { key: 'u1', role: 'user', content: 'Hello', status: 'done' },
      {
        key: 'a1',
        role: 'assistant',
        content: '',
        status: 'error',
        error: {
          message: 'The third-party group "Relay" has no key on this device. Set its key in Settings.',
          setup: { gatewayId: 'relay' },
        },
      },
    ];
    shellRoot.install({ account: fakeAccount('authenticated').account, chat });
    await renderAt('/chat/s-gw');
    const note = await screen.findByTestId('message-setup');
    expect(note.getAttribute('data-gateway')).toBe('relay');
    expect(note.textContent).toContain('has no key on this device');
    expect(screen.queryByTestId('message-error')).toBeNull();
    await userEvent.click(within(note).getByTestId('message-setup-link'));
    await vi.waitFor(() => expect(getRouter().state.location.pathname).toBe('/settings'));
    expect(getRouter().state.location.search).toMatchObject({ tab: 'connections' });
  });
});

function workspacesService() {
  const switched: string[] = [];
  let doc = {
    workspaces: [
      { id: 'w1', name: 'Alpha', roots: [{ path: '/p/alpha' }] },
      { id: 'w2', name: '', roots: [{ path: '/p/beta' }] },
    ],
    currentId: 'w1',
  };
  const listeners = new Set<() => void>();
  return {
    switched,
    service: testWorkspaces({
      doc: () => doc,
      load: async () => undefined,
      subscribe: (l: () => void) => (listeners.add(l), () => listeners.delete(l)),
      switchTo: async (id: string) => {
        switched.push(id);
        doc = { ...doc, currentId: id };
        for (const l of listeners) l();
      },
    }),
  };
}

describe('workspace chip', () => {
  test('a new conversation in the codex layout picks its workspace from the composer', async () => {
    const ws = workspacesService();
    useUiStore.setState({ visualTheme: 'codex' });
    shellRoot.install({ account: fakeAccount('authenticated').account, chat: fakeChat(), workspaces: ws.service });
    await localConversations.init();
    await renderAt('/chat/new');
    const chip = await screen.findByTestId('workspace-chip');
    expect(chip.textContent).toContain('Alpha');
    await userEvent.click(within(chip).getByTestId('workspace-chip-button'));
    await userEvent.click(screen.getByTestId('workspace-chip-w2'));
    expect(ws.switched).toEqual(['w2']);
    await vi.waitFor(() => expect(screen.getByTestId('workspace-chip').textContent).toContain('beta'));
    expect(screen.getByTestId('workspace-row-w1')).toBeTruthy();
  });
});

describe('docked file viewer', () => {
  test('in the workbench layout a file from quick open shows beside the chat, and Escape hides it', async () => {
    const ws = workspacesService();
    shellRoot.install({ account: fakeAccount('authenticated').account, chat: fakeChat(), workspaces: ws.service });
    await renderAt('/chat/new');
    const row = await screen.findByTestId('chat-row');
    expect(within(row).queryByTestId('file-viewer-pane')).toBeNull();
    fireEvent.keyDown(window, { key: 'p', ctrlKey: true });
    await userEvent.type(await screen.findByTestId('quick-open-input'), 'app');
    await screen.findByText('src/app.ts', { exact: false });
    await userEvent.keyboard('{Enter}');
    const pane = await within(row).findByTestId('file-viewer-pane');
    expect(within(pane).getByRole('tab', { name: 'app.ts' })).toBeTruthy();
    expect(await within(pane).findByText(/answer = 42/)).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(within(row).queryByTestId('file-viewer-pane')).toBeNull();
    act(() => filesStore.getState().closeAllFiles());
  });
});

describe('settings', () => {
  test('tabs switch by route and changes persist through the settings store', async () => {
    shellRoot.install({ account: fakeAccount('authenticated').account, chat: fakeChat() });
    useUiStore.setState({ enterToSend: true, theme: 'light' });
    await renderAt('/settings');
    await userEvent.selectOptions(await screen.findByTestId('settings-theme'), 'dark');
    expect(useUiStore.getState().theme).toBe('dark');
    expect(JSON.parse(localStorage.getItem('quorvik.ui') ?? '{}').state.theme).toBe('dark');

    await userEvent.click(screen.getByTestId('settings-tab-models'));
    await vi.waitFor(() => expect(getRouter().state.location.search).toEqual({ tab: 'models' }));
    await userEvent.click(await screen.findByTestId('settings-enter-to-send'));
    expect(useUiStore.getState().enterToSend).toBe(false);
    const limit = screen.getByTestId('settings-limit-subagentConcurrency');
    fireEvent.change(limit, { target: { value: '12' } });
    fireEvent.blur(limit);
    expect(useUiStore.getState().subagentConcurrency).toBe(8);
    expect(JSON.parse(localStorage.getItem('quorvik.ui') ?? '{}').state).toMatchObject({
      enterToSend: false,
      subagentConcurrency: 8,
    });
  });

  test('the language switch translates the page', async () => {
    shellRoot.install({ account: fakeAccount('authenticated').account, chat: fakeChat() });
    await renderAt('/settings');
    await userEvent.selectOptions(await screen.findByTestId('settings-language'), 'zh-CN');
    // The Chinese texts load on the first switch (their module is transformed on first import here).
    expect(await screen.findByText('外观', undefined, { timeout: 10_000 })).toBeTruthy();
    await userEvent.selectOptions(screen.getByTestId('settings-language'), 'en-US');
    expect(await screen.findByText('Appearance')).toBeTruthy();
  });
});

describe('registration by the owning module', () => {
  test('a workbench page registered after start-up loads lazily inside the signed-in layout, behind the guard', async () => {
    shellRoot.install({ account: fakeAccount('authenticated').account, chat: fakeChat() });
    await renderAt('/');
    let loads = 0;
    const probe = createRoute({
      getParentRoute: () => workbenchRoute,
      path: '/probe',
      component: lazyRouteComponent(async () => {
        loads += 1;
        return { ProbePage: () => <div data-testid="probe-page">probe</div> };
      }, 'ProbePage'),
    });
    act(() => registerRoutes(probe));
    expect(loads).toBe(0);
    await act(async () => {
      await getRouter().navigate({ to: '/probe' as never });
    });
    const page = await screen.findByTestId('probe-page');
    expect(loads).toBe(1);
    // The workbench layout (sidebar and title bar) is around it.
    expect(page.closest('[data-layout-variant]')).not.toBeNull();
  });

  test('the workbench guard sends a signed-out user from a registered page to "/login"', async () => {
    shellRoot.install({ account: fakeAccount('anonymous').account, chat: fakeChat() });
    registerRoutes(
      createRoute({
        getParentRoute: () => workbenchRoute,
        path: '/guarded',
        component: () => <div data-testid="guarded-page" />,
      }),
    );
    await renderAt('/guarded');
    await vi.waitFor(() => expect(getRouter().state.location.pathname).toBe('/login'));
    expect(screen.queryByTestId('guarded-page')).toBeNull();
  });

  test('root hosts mount beside every screen, in order, and a failing host leaves the others standing', async () => {
    shellRoot.install({ account: fakeAccount('anonymous').account, chat: fakeChat() });
    const Broken = () => {
      throw new Error('host broke');
    };
    const offs = [
      registerRootHost({ id: 'probe-late', order: 20, component: () => <div data-testid="root-host">late</div> }),
      registerRootHost({ id: 'probe-broken', order: 5, component: Broken }),
      registerRootHost({ id: 'probe-early', order: 10, component: () => <div data-testid="root-host">early</div> }),
    ];
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    try {
      await renderAt('/login');
      expect(await screen.findByTestId('login-page')).toBeTruthy();
      expect(screen.getAllByTestId('root-host').map((h) => h.textContent)).toEqual(['early', 'late']);
      act(() => offs[2]!());
      expect(screen.getAllByTestId('root-host').map((h) => h.textContent)).toEqual(['late']);
    } finally {
      for (const off of offs) off();
      errors.mockRestore();
    }
  });

  test('settings tabs and sections come from their registrations, in their order', async () => {
    shellRoot.install({ account: fakeAccount('authenticated').account, chat: fakeChat() });
    const offs = [
      registerSettingsTab({ id: 'probe', label: 'Probe tab', order: 150 }),
      // A section that loads lazily, as a module's own code may.
      registerSettingsSection({
        tab: 'probe',
        id: 'only',
        component: lazy(async () => ({ default: () => <div data-testid="probe-section">probe body</div> })),
      }),
      // Between the proxy (100) and the gateways (200) of the connections tab.
      registerSettingsSection({
        tab: 'connections',
        id: 'probe-between',
        order: 150,
        component: () => <div>between</div>,
      }),
      registerSettingsTab({ id: 'hidden', label: 'Hidden tab', visible: () => false }),
    ];
    try {
      await renderAt('/settings');
      const tabs = (await screen.findAllByRole('tab')).map((tab) => tab.getAttribute('data-testid'));
      expect(tabs).toEqual([
        'settings-tab-appearance',
        'settings-tab-probe',
        'settings-tab-models',
        'settings-tab-connections',
        'settings-tab-workspaces',
        'settings-tab-about',
      ]);
      await userEvent.click(screen.getByTestId('settings-tab-probe'));
      expect((await screen.findByTestId('probe-section')).textContent).toBe('probe body');
      await userEvent.click(screen.getByTestId('settings-tab-connections'));
      await screen.findByTestId('settings-section-probe-between');
      const sections = [...screen.getByRole('tabpanel').children].map((el) => el.getAttribute('data-testid'));
      expect(sections).toEqual([
        'settings-section-proxy',
        'settings-section-probe-between',
        'settings-section-gateways',
        'settings-section-remote-control',
      ]);
      // An unknown or hidden tab in the address opens the first tab.
      await act(async () => {
        await getRouter().navigate({ to: '/settings', search: { tab: 'hidden' } as never });
      });
      expect(screen.getByRole('tabpanel').getAttribute('data-tab')).toBe('appearance');
    } finally {
      for (const off of offs) off();
    }
  });
});
