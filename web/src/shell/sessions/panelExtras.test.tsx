import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { localConversations } from '../../core/conversations/localConversations';
import { WEB_CAPABILITIES } from '../../core/host/capabilities';
import { useUiStore } from '../../view/hooks/useUiStore';
import { currentToasts } from '../../core/toast';
import { getRouter } from '../router';
import { installPanelHarness, openMenu, setup } from '../../boot/testing/panelHarness';
import { panelLayoutFor } from './panelLayout';

// Right-click menus, the "New workspace" row and the tag manager of the session panel, over the
// real conversation and workspaces stores. Only the platform's directory picker is replaced.

const host = vi.hoisted(() => ({ canPick: true, pick: vi.fn<() => Promise<string[]>>() }));

vi.mock('../../core/host/nativeHost', async (original) => {
  const actual = await original<typeof import('../../core/host/nativeHost')>();
  return { ...actual, getCapabilities: () => ({ ...WEB_CAPABILITIES, canPickWorkspaceDir: host.canPick }) };
});
vi.mock('../../core/bridge/bridge', async (original) => {
  const actual = await original<typeof import('../../core/bridge/bridge')>();
  return { ...actual, pickWorkspaceDirs: () => host.pick() };
});

installPanelHarness();

beforeEach(() => {
  host.canPick = true;
  host.pick.mockReset();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

const titles = () => currentToasts().map((t) => t.title);
const rightClick = (el: HTMLElement) => fireEvent.contextMenu(el, { clientX: 40, clientY: 60 });

describe('right-click menus', () => {
  test('a conversation row offers its row menu at the pointer, acts without opening the row, and closes', async () => {
    await setup();
    const path = getRouter().state.location.pathname;
    rightClick(await screen.findByTestId('session-row-s-one'));
    const menu = await screen.findByTestId('session-context-menu-s-one');
    const labels = [...menu.querySelectorAll('[role^="menuitem"]')].map((item) => item.textContent);
    expect(labels).toEqual(expect.arrayContaining(['Pin', 'Favorite', 'Rename', 'Archive', 'Delete']));
    await userEvent.click(within(menu).getByText('Pin'));
    await vi.waitFor(() =>
      expect(localConversations.snapshot().find((r) => r.id === 's-one')?.pinnedAt).toBeTypeOf('number'),
    );
    expect(screen.queryByTestId('session-context-menu-s-one')).toBeNull();
    expect(getRouter().state.location.pathname).toBe(path);

    rightClick(screen.getByTestId('session-row-s-two'));
    await screen.findByTestId('session-context-menu-s-two');
    // A right click elsewhere moves the menu rather than stacking a second one.
    rightClick(screen.getByTestId('session-row-s-one'));
    await screen.findByTestId('session-context-menu-s-one');
    expect(screen.queryByTestId('session-context-menu-s-two')).toBeNull();
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByTestId('session-context-menu-s-one')).toBeNull();
    expect(screen.queryByTestId('session-context-menu-s-two')).toBeNull();
  });

  test('a workspace row puts "New conversation here" first; an archived one offers only restore', async () => {
    const { store, alpha, beta } = await setup();
    rightClick(await screen.findByTestId(`workspace-row-${beta.id}`));
    const menu = await screen.findByTestId(`workspace-context-menu-${beta.id}`);
    const items = within(menu)
      .getAllByRole('menuitem')
      .map((item) => item.textContent);
    expect(items).toEqual([
      'New conversation here',
      'Pin workspace',
      'Move up',
      'Move down',
      'Rename',
      'Archive workspace',
    ]);
    await userEvent.click(within(menu).getByText('New conversation here'));
    await vi.waitFor(async () => expect((await store.loadWorkspaces()).currentId).toBe(beta.id));
    expect(getRouter().state.location.pathname).toBe('/chat/new');

    await store.setWorkspaceArchived(alpha.id, true, { nextCurrentId: beta.id });
    useUiStore.setState({ panelFilter: 'archived' });
    rightClick(await screen.findByTestId(`workspace-row-${alpha.id}`));
    const archived = await screen.findByTestId(`workspace-context-menu-${alpha.id}`);
    expect(
      within(archived)
        .getAllByRole('menuitem')
        .map((item) => item.textContent),
    ).toEqual(['Restore to sidebar']);
  });
});

describe('"New workspace" row', () => {
  async function withPicker() {
    // The page's folder picker creates the workspace in the store the panel shows.
    return setup();
  }

  test('picks a directory, creates the workspace, makes it current and says so; busy while picking', async () => {
    const { store } = await withPicker();
    let answer: (paths: string[]) => void = () => undefined;
    host.pick.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const button = (await screen.findByTestId('session-new-workspace')) as HTMLButtonElement;
    expect(button.textContent).toContain('New workspace');
    await userEvent.click(button);
    await vi.waitFor(() => expect(button.disabled).toBe(true));
    expect(button.textContent).toContain('Choose a directory…');
    answer(['/tmp/qv-delta']);
    await vi.waitFor(() => expect(titles()).toContain('Switched to workspace "qv-delta"'));
    const doc = await store.loadWorkspaces();
    const created = doc.workspaces.find((w) => w.roots[0]?.path === '/tmp/qv-delta')!;
    expect(doc.currentId).toBe(created.id);
    await screen.findByTestId(`workspace-row-${created.id}`);
    expect((screen.getByTestId('session-new-workspace') as HTMLButtonElement).disabled).toBe(false);
    expect(host.pick).toHaveBeenCalledTimes(1);
  });

  test('a cancelled pick changes nothing; a failing one reports the error', async () => {
    const { store } = await withPicker();
    const before = (await store.loadWorkspaces()).workspaces.length;
    host.pick.mockResolvedValueOnce([]);
    await userEvent.click(await screen.findByTestId('session-new-workspace'));
    await vi.waitFor(() =>
      expect((screen.getByTestId('session-new-workspace') as HTMLButtonElement).disabled).toBe(false),
    );
    expect((await store.loadWorkspaces()).workspaces).toHaveLength(before);
    expect(titles()).toEqual([]);

    host.pick.mockRejectedValueOnce(new Error('The directory picker is not available'));
    await userEvent.click(screen.getByTestId('session-new-workspace'));
    await vi.waitFor(() => expect(titles()).toContain('The directory picker is not available'));
    expect((await store.loadWorkspaces()).workspaces).toHaveLength(before);
  });

  test('is not offered where no directory can be picked', async () => {
    host.canPick = false;
    const { alpha } = await setup();
    await screen.findByTestId(`workspace-row-${alpha.id}`);
    expect(screen.queryByTestId('session-new-workspace')).toBeNull();
  });
});

describe('tag manager', () => {
  async function withTags() {
    const ctx = await setup();
    const urgent = await localConversations.createTag('urgent');
    const later = await localConversations.createTag('later');
    const empty = await localConversations.createTag('empty');
    await localConversations.setTags('s-one', [urgent.id, later.id], 'add');
    await localConversations.setTags('s-two', [urgent.id], 'add');
    await userEvent.click(await screen.findByTestId('tag-manage-open'));
    const dialog = await screen.findByTestId('tag-manager');
    return { ...ctx, urgent, later, empty, dialog };
  }

  test('lists every tag with its count, focuses the list, and filters by a union of checked tags', async () => {
    const { urgent, later, empty, dialog } = await withTags();
    expect(document.activeElement).toBe(screen.getByTestId('tag-manage-list'));
    expect(within(screen.getByTestId(`tag-manage-row-${urgent.id}`)).getByText('2 sessions')).toBeTruthy();
    expect(within(screen.getByTestId(`tag-manage-row-${empty.id}`)).getByText('0 sessions')).toBeTruthy();
    const tint = screen.getByTestId(`tag-manage-row-${urgent.id}`).querySelector('.tag-tone')!;
    expect(tint.className).not.toContain('tag-color-neutral');

    await userEvent.click(screen.getByTestId(`tag-manage-check-${later.id}`));
    await vi.waitFor(() => expect(screen.queryByTestId('session-row-s-two')).toBeNull());
    expect(within(dialog).getByTestId('tag-manage-summary').textContent).toBe('Filtering by 1 tagClear filter');
    await userEvent.click(screen.getByTestId(`tag-manage-check-${urgent.id}`));
    await screen.findByTestId('session-row-s-two');
    expect(screen.getByTestId('tag-manage-summary').textContent).toContain(
      'Filtering by 2 tags (sessions with any of them are shown)',
    );
    expect(screen.getByTestId(`tag-manage-row-${urgent.id}`).getAttribute('data-active')).toBe('true');
    await userEvent.click(screen.getByTestId('tag-manage-clear'));
    expect(useUiStore.getState().activeTags).toEqual([]);
    expect(screen.queryByTestId('tag-manage-summary')).toBeNull();
  });

  test('recolours, refuses a rename onto another tag, merges and deletes after confirmation', async () => {
    const { urgent, later, empty } = await withTags();
    await userEvent.click(screen.getByTestId(`tag-color-${later.id}-ok`));
    await vi.waitFor(() => expect(localConversations.tagsSnapshot().find((t) => t.id === later.id)?.color).toBe('ok'));
    expect(screen.getByTestId(`tag-color-${later.id}-ok`).getAttribute('aria-pressed')).toBe('true');

    await openMenu(`tag-manage-menu-${later.id}`, screen.getByTestId(`tag-manage-row-${later.id}`));
    await userEvent.click(screen.getByTestId(`tag-manage-rename-${later.id}`));
    const input = await screen.findByTestId(`tag-manage-rename-input-${later.id}`);
    fireEvent.change(input, { target: { value: 'URGENT' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await vi.waitFor(() => expect(titles().some((t) => t.includes('already exists'))).toBe(true));
    expect(localConversations.tagsSnapshot().find((t) => t.id === later.id)?.name).toBe('later');

    // Merging "later" into "urgent": s-one carried both, so nothing is added, and the source goes.
    await openMenu(`tag-manage-menu-${later.id}`, screen.getByTestId(`tag-manage-row-${later.id}`));
    await userEvent.click(screen.getByTestId(`tag-merge-${later.id}-${urgent.id}`));
    await vi.waitFor(() => expect(titles()).toContain('Merged "later" into "urgent"'));
    expect(currentToasts().find((t) => t.title.startsWith('Merged'))?.description).toBe(
      '1 session moved to "urgent"; "later" was deleted.',
    );
    await vi.waitFor(() => expect(screen.queryByTestId(`tag-manage-row-${later.id}`)).toBeNull());
    expect(localConversations.snapshot().find((r) => r.id === 's-one')?.tagIds).toEqual([urgent.id]);

    rightClick(screen.getByTestId(`tag-manage-row-${urgent.id}`));
    await userEvent.click(await screen.findByText('Delete tag'));
    const confirm = await screen.findByTestId(`tag-delete-dialog-${urgent.id}`);
    expect(confirm.textContent).toContain(
      "Only the tag itself is deleted: 2 sessions won't be deleted, they just lose this tag.",
    );
    await userEvent.click(screen.getByTestId(`tag-delete-dialog-${urgent.id}-confirm`));
    await vi.waitFor(() => expect(titles()).toContain('Deleted tag "urgent"'));
    expect(
      localConversations
        .snapshot()
        .map((r) => r.id)
        .sort(),
    ).toEqual(['s-one', 's-two']);
    expect(localConversations.tagsSnapshot().map((t) => t.id)).toEqual([empty.id]);
  });
});

describe('two-column layout', () => {
  afterEach(() => useUiStore.setState({ panelLayout: 'double', layoutState: {} }));

  test.each([
    { width: 480, choice: 'double', mode: 'double', canDouble: true, max: 256 },
    { width: 600, choice: 'double', mode: 'double', canDouble: true, max: 260 },
    { width: 336, choice: 'double', mode: 'double', canDouble: true, max: 112 },
    { width: 335, choice: 'double', mode: 'single', canDouble: false, max: 112 },
    { width: 600, choice: 'single', mode: 'single', canDouble: true, max: 260 },
  ] as const)('a $width px sidebar with "$choice" chosen is $mode', ({ width, choice, mode, canDouble, max }) => {
    expect(panelLayoutFor(width, choice)).toEqual({ mode, canDouble, switchable: true, workspaceMaxWidth: max });
  });

  // The shell gives the panel its layout from the sidebar's width and the window (1,024 px in
  // jsdom): 480 px hold a 256 px column beside the list, 300 px hold only the list.
  async function twoColumns(sidebarWidth = 480, choice: 'single' | 'double' = 'double') {
    useUiStore.setState({ panelLayout: choice, panelCollapsed: false, layoutState: { codex: { sidebarWidth } } });
    const ctx = await setup();
    await localConversations.saveDraft('s-three', { title: 'Third topic' });
    await localConversations.setWorkspaceId('s-three', ctx.beta.id);
    return ctx;
  }

  test('lists the current workspace without names, "All sessions" with them, and a picked workspace makes it current', async () => {
    const { store, alpha, beta, gamma } = await twoColumns();
    expect(screen.getByTestId('session-panel').getAttribute('data-layout')).toBe('double');
    const column = screen.getByTestId('workspace-column');
    expect(within(column).getByTestId(`workspace-col-${alpha.id}`).getAttribute('data-selected')).toBe('true');
    expect(within(screen.getByTestId(`workspace-col-${alpha.id}`)).getByText('2')).toBeTruthy();
    await screen.findByTestId('session-row-s-one');
    expect(screen.queryByTestId('session-row-s-three')).toBeNull();
    expect(screen.getByTestId('session-row-s-one').textContent).not.toContain('Alpha');
    expect(screen.queryByTestId(`workspace-row-${alpha.id}`)).toBeNull();

    await userEvent.click(screen.getByTestId('workspace-col-all'));
    expect(useUiStore.getState().panelScopeAll).toBe(true);
    await screen.findByTestId('session-row-s-three');
    expect(screen.getByTestId('session-row-s-three').textContent).toContain('Beta');
    expect(screen.getByTestId('session-row-s-one').textContent).toContain('Alpha');

    await userEvent.click(
      within(screen.getByTestId(`workspace-col-${beta.id}`)).getByRole('button', { pressed: false, name: /Beta/ }),
    );
    await vi.waitFor(async () => expect((await store.loadWorkspaces()).currentId).toBe(beta.id));
    expect(useUiStore.getState().panelScopeAll).toBe(false);
    await vi.waitFor(() => expect(screen.queryByTestId('session-row-s-one')).toBeNull());
    expect(screen.getByTestId('session-row-s-three')).toBeTruthy();

    // The column's own menu and right-click menu: archive, and "New conversation" in that workspace.
    await openMenu(`workspace-col-menu-${gamma.id}`, screen.getByTestId(`workspace-col-${gamma.id}`));
    await userEvent.click(screen.getByTestId(`workspace-archive-${gamma.id}`));
    await vi.waitFor(() => expect(screen.queryByTestId(`workspace-col-${gamma.id}`)).toBeNull());
    await userEvent.click(screen.getByTestId('workspace-archived-toggle'));
    await userEvent.click(screen.getByTestId(`workspace-unarchive-${gamma.id}`));
    await screen.findByTestId(`workspace-col-${gamma.id}`);
    rightClick(screen.getByTestId(`workspace-col-${alpha.id}`));
    await userEvent.click(await screen.findByTestId(`workspace-col-new-chat-${alpha.id}`));
    await vi.waitFor(async () => expect((await store.loadWorkspaces()).currentId).toBe(alpha.id));
    expect(getRouter().state.location.pathname).toBe('/chat/new');
  });

  test('the column width is resized within its bounds and kept', async () => {
    // jsdom has no pointer events; a mouse event with a pointer id stands in for them.
    if (typeof window.PointerEvent === 'undefined') {
      class FakePointerEvent extends MouseEvent {
        pointerId: number;
        constructor(type: string, init: PointerEventInit = {}) {
          super(type, init);
          this.pointerId = init.pointerId ?? 0;
        }
      }
      vi.stubGlobal('PointerEvent', FakePointerEvent);
    }
    await twoColumns(424);
    useUiStore.setState({ workspaceColumnWidth: 196 });
    const handle = await screen.findByTestId('workspace-column-resize');
    expect(handle.getAttribute('aria-label')).toBe('Resize workspace column');
    fireEvent.keyDown(handle, { key: 'ArrowRight' });
    expect(useUiStore.getState().workspaceColumnWidth).toBe(200);
    fireEvent.pointerDown(handle, { button: 0, clientX: 300, pointerId: 1 });
    fireEvent.pointerMove(handle, { clientX: 100, pointerId: 1 });
    fireEvent.pointerUp(handle, { pointerId: 1 });
    expect(useUiStore.getState().workspaceColumnWidth).toBe(112);
    expect(screen.getByTestId('workspace-column').style.width).toBe('112px');
  });

  test('the layout toggle switches the setting, and is inert when two columns do not fit', async () => {
    await twoColumns(300);
    const toggle = await screen.findByTestId('panel-layout-toggle');
    expect(screen.getByTestId('session-panel').getAttribute('data-layout')).not.toBe('double');
    expect(toggle.getAttribute('title')).toBe('The window is too narrow for the two-column view; widen it to enable');
    useUiStore.setState({ panelLayout: 'single' });
    await userEvent.click(toggle);
    expect(useUiStore.getState().panelLayout).toBe('single');
    cleanup();
    await twoColumns(480, 'single');
    await userEvent.click(await screen.findByTestId('panel-layout-toggle'));
    expect(useUiStore.getState().panelLayout).toBe('double');
  });
});
