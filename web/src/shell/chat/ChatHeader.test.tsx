import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { WEB_CAPABILITIES } from '../../core/host/capabilities';
import { capabilitiesStore } from '../../core/host/nativeHost';
import { startFormFactorTracking } from '../../core/device/formFactor';
import { localConversations } from '../../core/conversations/localConversations';
import { currentToasts } from '../../core/toast';
import { filesStore } from '../../view/files/filesStore';
import { useUiStore } from '../../view/hooks/useUiStore';
import { announceReviewChoice } from '../../view/workbench/review/reviewRequests';
import { getRouter } from '../router';
import { installPanelHarness, setup } from '../../boot/testing/panelHarness';

// The chat headers over the real conversation and workspaces stores and the real router; phones
// are forced through the mobile device class and a narrow window.

installPanelHarness();

const boards = vi.hoisted(() => ({ attention: null as 'bad' | 'warn' | 'pending' | null }));
vi.mock('../../view/workbench/sidePane/boardAttention', async (original) => ({
  ...(await original<typeof import('../../view/workbench/sidePane/boardAttention')>()),
  useBoardAttention: () => boards.attention,
}));

let stopTracking: () => void = () => undefined;

function forceDevice(family: 'mobile' | 'desktop', width: number) {
  capabilitiesStore.setState({
    capabilities: { ...WEB_CAPABILITIES, os: family === 'mobile' ? 'android' : 'linux', family },
  });
  Object.assign(window, { innerWidth: width, innerHeight: 800 });
  stopTracking = startFormFactorTracking();
}

afterEach(() => {
  boards.attention = null;
  stopTracking();
  capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES } });
  Object.assign(window, { innerWidth: 1024, innerHeight: 768 });
});

async function openChat(device: 'phone' | 'desktop', theme: 'workbench' | 'codex') {
  if (device === 'phone') forceDevice('mobile', 390);
  else forceDevice('desktop', 1400);
  const ctx = await setup({}, (app) => {
    useUiStore.setState({ visualTheme: theme });
    return app;
  });
  await act(async () => {
    await getRouter().navigate({ to: '/chat/$sessionId', params: { sessionId: 's-one' } } as never);
  });
  const header = await screen.findByTestId('chat-header');
  return { ...ctx, header };
}

const search = () => getRouter().state.location.search as Record<string, unknown>;
const stored = (id: string) => localConversations.snapshot().find((r) => r.id === id);

async function menuItem(header: HTMLElement, testId: string) {
  await userEvent.click(within(header).getByTestId('chat-header-menu'));
  return screen.getByTestId(testId);
}

describe('the header a layout and device get', () => {
  test.each([
    ['phone', 'workbench', 'phone'],
    ['phone', 'codex', 'codexPhone'],
    ['desktop', 'workbench', 'desktop'],
  ] as const)('a %s in the %s layout: %s', async (device, theme, kind) => {
    const { header } = await openChat(device, theme);
    expect(header.dataset.header).toBe(kind);
  });
});

describe('the phone header', () => {
  test('shows the title and "agent · workspace", and moves through the sheet', async () => {
    const { header, beta, alpha } = await openChat('phone', 'workbench');
    const title = within(header).getByTestId('phone-header-title');
    expect(title.textContent).toContain('First topic');
    expect(within(title).getByTestId('phone-header-subtitle').textContent).toMatch(/ · Alpha$/);

    await userEvent.click(await menuItem(header, 'header-move'));
    const sheet = screen.getByTestId('phone-move-sheet');
    expect(within(sheet).queryByTestId(`phone-move-${alpha.id}`)).toBeNull();
    await userEvent.click(within(sheet).getByTestId(`phone-move-${beta.id}`));
    await vi.waitFor(() => expect(stored('s-one')?.workspaceId).toBe(beta.id));
    expect(currentToasts().map((t) => t.title)).toContain('Moved to "Beta"');
    expect(screen.queryByTestId('phone-move-sheet')).toBeNull();
  });

  test('without another workspace there is no "Move to"', async () => {
    const { header, store, beta, gamma } = await openChat('phone', 'workbench');
    await act(async () => {
      await store.setWorkspaceArchived(beta.id, true);
      await store.setWorkspaceArchived(gamma.id, true);
    });
    await userEvent.click(within(header).getByTestId('chat-header-menu'));
    expect(screen.getByTestId('header-tag')).toBeTruthy();
    expect(screen.queryByTestId('header-move')).toBeNull();
  });

  test('the tags sheet says how to make a tag, and checks a tag it puts on', async () => {
    const { header } = await openChat('phone', 'workbench');
    await userEvent.click(await menuItem(header, 'header-tag'));
    expect(screen.getByTestId('phone-tags-sheet').textContent).toContain(
      'No tags yet — create one from the conversation list',
    );
    await userEvent.keyboard('{Escape}');
    const tag = await act(() => localConversations.createTag('urgent'));
    await userEvent.click(await menuItem(header, 'header-tag'));
    await userEvent.click(screen.getByTestId(`phone-tag-${tag.id}`));
    await vi.waitFor(() => expect(stored('s-one')?.tagIds).toEqual([tag.id]));
    expect(screen.getByTestId(`phone-tag-${tag.id}`).getAttribute('aria-checked')).toBe('true');
  });

  test('"Changes" opens the changes page in the route, and back closes it', async () => {
    const { header } = await openChat('phone', 'workbench');
    await userEvent.click(await menuItem(header, 'phone-menu-changes'));
    await vi.waitFor(() => expect(search().panel).toBe('changes'));
    expect(await screen.findByTestId('phone-changes-page')).toBeTruthy();
    await userEvent.click(within(screen.getByTestId('phone-changes-page')).getByTestId('phone-page-back'));
    await vi.waitFor(() => expect(search().panel).toBeUndefined());
    expect(getRouter().state.location.pathname).toBe('/chat/s-one');
  });
  test('a file chosen in the review pane becomes the page\'s "file" in place; back still closes the page', async () => {
    const { header } = await openChat('phone', 'workbench');
    await userEvent.click(await menuItem(header, 'phone-menu-changes'));
    await vi.waitFor(() => expect(search().panel).toBe('changes'));
    act(() => announceReviewChoice('src/a.ts'));
    await vi.waitFor(() => expect(search().file).toBe('src/a.ts'));
    await vi.waitFor(() => expect(screen.getByTestId('phone-changes-page').dataset.file).toBe('src/a.ts'));
    act(() => announceReviewChoice('src/b.ts'));
    await vi.waitFor(() => expect(search()).toMatchObject({ panel: 'changes', file: 'src/b.ts' }));
    // The choices replaced the entry the page pushed: one back leaves the page.
    act(() => getRouter().history.back());
    await vi.waitFor(() => expect(search().panel).toBeUndefined());
    expect(search().file).toBeUndefined();
    expect(getRouter().state.location.pathname).toBe('/chat/s-one');
    // Closed, the page no longer follows the pane.
    act(() => announceReviewChoice('src/c.ts'));
    expect(search().file).toBeUndefined();
  });

  test('"File" shows the active open file on the file page, or quick open without one', async () => {
    const { header } = await openChat('phone', 'workbench');
    act(() => filesStore.getState().setQuickOpen(false));
    await userEvent.click(await menuItem(header, 'phone-menu-files'));
    expect(filesStore.getState().quickOpenOpen).toBe(true);
    expect(search().panel).toBeUndefined();
    act(() => {
      filesStore.getState().setQuickOpen(false);
      filesStore.getState().openFile({ workspacePath: '/tmp/qv-alpha', path: 'notes.md' });
      filesStore.getState().openFile({ workspacePath: '/tmp/qv-alpha', path: 'plan.md' });
    });
    await userEvent.click(await menuItem(header, 'phone-menu-files'));
    await vi.waitFor(() => expect(search().panel).toBe('fileview'));
    const page = await screen.findByTestId('phone-file-page');
    expect(within(page).getByRole('heading').textContent).toBe('plan.md');
    await userEvent.click(within(page).getByTestId('phone-page-back'));
    await vi.waitFor(() => expect(search().panel).toBeUndefined());
    expect(screen.queryByTestId('phone-file-page')).toBeNull();
    act(() => filesStore.getState().closeAllFiles());
  });
});

describe('the codex phone head', () => {
  test('archiving from its menu names the conversation; restoring too', async () => {
    const { header } = await openChat('phone', 'codex');
    await userEvent.click(await menuItem(header, 'header-archive'));
    await vi.waitFor(() => expect(stored('s-one')?.status).toBe('archived'));
    expect(currentToasts().map((t) => t.title)).toContain('Archived "First topic"');
    const restore = await menuItem(header, 'header-archive');
    expect(restore.textContent).toBe('Restore');
    await userEvent.click(restore);
    await vi.waitFor(() => expect(stored('s-one')?.status).not.toBe('archived'));
    expect(currentToasts().map((t) => t.title)).toContain('Restored "First topic"');
  });

  test('the title renames, the workspace opens its page and "New chat" starts over', async () => {
    const { header } = await openChat('phone', 'codex');
    await userEvent.click(within(header).getByTestId('chat-title'));
    const input = (await screen.findByTestId('rename-dialog-input')) as HTMLInputElement;
    expect(input.maxLength).toBe(20);
    await userEvent.keyboard('{Escape}');

    await userEvent.click(within(header).getByTestId('codex-phone-workspace'));
    await vi.waitFor(() => expect(search().panel).toBe('workspace'));
    act(() => getRouter().history.back());
    await vi.waitFor(() => expect(search().panel).toBeUndefined());
    await userEvent.click(within(screen.getByTestId('chat-header')).getByTestId('codex-phone-new-chat'));
    await vi.waitFor(() => expect(getRouter().state.location.pathname).toBe('/chat/new'));
  });
});

describe('the desktop header', () => {
  test('the workspace switcher\'s "Workspace details…" opens the workspace panel', async () => {
    const { header } = await openChat('desktop', 'workbench');
    useUiStore.setState({ workspacePanelOpen: false });
    await userEvent.click(within(header).getByTestId('workspace-chip-button'));
    expect(screen.getByTestId('workspace-chip-details').textContent).toBe('Workspace details…');
    await userEvent.click(screen.getByTestId('workspace-chip-details'));
    expect(useUiStore.getState().workspacePanelOpen).toBe(true);
  });

  test('in column mode the session list is a popover that closes when the route changes', async () => {
    useUiStore.setState({
      panelLayout: 'double',
      panelCollapsed: false,
      layoutState: { codex: { sidebarWidth: 480 } },
    });
    const { header } = await openChat('desktop', 'workbench');
    // Column mode keeps the header short: no switcher while a conversation is open, no title.
    expect(within(header).queryByTestId('workspace-chip')).toBeNull();
    expect(within(header).queryByTestId('chat-title')).toBeNull();
    await userEvent.click(within(header).getByTestId('session-list-popover-button'));
    const popover = within(header).getByTestId('session-list-popover');
    await userEvent.click(await within(popover).findByTestId('session-row-s-two'));
    await vi.waitFor(() => expect(getRouter().state.location.pathname).toBe('/chat/s-two'));
    await vi.waitFor(() => expect(screen.queryByTestId('session-list-popover')).toBeNull());
    useUiStore.setState({ layoutState: {} });
  });

  test("the board button carries the boards' attention dot only while the panel is closed", async () => {
    boards.attention = 'bad';
    useUiStore.setState({ boardPanelOpen: false });
    const { header } = await openChat('desktop', 'workbench');
    const button = within(header).getByTestId('board-panel-button');
    expect(within(button).getByTestId('board-attention-dot').dataset.attention).toBe('bad');
    await userEvent.click(button);
    expect(useUiStore.getState().boardPanelOpen).toBe(true);
    await vi.waitFor(() =>
      expect(within(within(header).getByTestId('board-panel-button')).queryByTestId('board-attention-dot')).toBeNull(),
    );
    act(() => useUiStore.setState({ boardPanelOpen: false }));
  });

  test('the favorite button fills and the menu starts with Rename', async () => {
    const { header } = await openChat('desktop', 'workbench');
    const star = within(header).getByTestId('header-favorite-button');
    expect(star.getAttribute('aria-pressed')).toBe('false');
    await userEvent.click(star);
    await vi.waitFor(() => expect(stored('s-one')?.favorite).toBe(true));
    await vi.waitFor(() =>
      expect(within(header).getByTestId('header-favorite-button').getAttribute('aria-pressed')).toBe('true'),
    );
    await userEvent.click(within(header).getByTestId('chat-header-menu'));
    const items = within(screen.getByRole('menu'))
      .getAllByRole('menuitem')
      .map((i) => i.textContent);
    expect(items).toEqual(['Rename', 'Share conversation', 'Export Markdown', 'Export JSON', 'Delete session']);
  });
});

describe('rename and delete from every header', () => {
  test.each([
    ['desktop', 'codex'],
    ['desktop', 'workbench'],
    ['phone', 'codex'],
  ] as const)('a %s in the %s layout renames by the title and deletes from the menu', async (device, theme) => {
    const { header } = await openChat(device, theme);
    await userEvent.click(within(header).getByTestId('chat-title'));
    const input = (await screen.findByTestId('rename-dialog-input')) as HTMLInputElement;
    await userEvent.clear(input);
    await userEvent.type(input, 'Renamed');
    await userEvent.click(screen.getByTestId('rename-dialog-save'));
    await vi.waitFor(() => expect(stored('s-one')?.title).toBe('Renamed'));
    expect(screen.queryByTestId('rename-dialog')).toBeNull();

    await userEvent.click(await menuItem(screen.getByTestId('chat-header'), 'header-delete'));
    expect(screen.getByTestId('header-delete-dialog').textContent).toContain('Renamed');
    await userEvent.click(screen.getByTestId('header-delete-dialog-confirm'));
    await vi.waitFor(() => expect(stored('s-one')).toBeUndefined());
    await vi.waitFor(() => expect(getRouter().state.location.pathname).toBe('/chat'));
  });
});

describe('the pinned summary of the codex layout', () => {
  test.each([
    // page width, mode, whether the transcript and composer keep room for the aside
    [1000, 'reserve', true],
    [1800, 'float', false],
  ] as const)('on a %i px page it is %s; room kept: %s', async (width, mode, room) => {
    useUiStore.getState().setLayoutState('codex', { pinnedSummaryOpen: true });
    // Layout-free DOM: the page reports the width under test, every other element none.
    Object.defineProperty(HTMLElement.prototype, 'clientWidth', {
      configurable: true,
      get(this: HTMLElement) {
        return this.dataset.testid === 'chat-page' ? width : 0;
      },
    });
    try {
      await openChat('desktop', 'codex');
      const aside = await screen.findByTestId('codex-pinned-summary');
      expect(aside.dataset.mode).toBe(mode);
      const scroller = screen.getByTestId('chat-scroller');
      expect(scroller.style.paddingRight).toBe(room ? '316px' : '');
      expect(screen.getByTestId('chat-page').dataset.summary).toBe(room ? 'reserve' : undefined);

      // Closing the summary gives the room back.
      act(() => useUiStore.getState().setLayoutState('codex', { pinnedSummaryOpen: false }));
      expect(screen.queryByTestId('codex-pinned-summary')).toBeNull();
      expect(screen.getByTestId('chat-scroller').style.paddingRight).toBe('');
    } finally {
      Reflect.deleteProperty(HTMLElement.prototype, 'clientWidth');
    }
  });
});
