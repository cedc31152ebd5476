import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { localConversations } from '../../core/conversations/localConversations';
import { useUiStore } from '../../view/hooks/useUiStore';
import { currentToasts } from '../../core/toast';
import { App } from '../App';
import { getRouter } from '../router';
import { account, chat, openMenu, setup, slots, installPanelHarness, shellRoot } from '../../boot/testing/panelHarness';
import { ServicesProvider } from '../../view/services/ServicesProvider';
import { viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';

// The session panel's row and workspace menus over the real conversation store and the real
// workspaces store (its document kept in memory).

installPanelHarness();

describe('conversation row menu', () => {
  test('"Move to" lists the other active workspaces and moves the conversation', async () => {
    const { beta, gamma, alpha } = await setup();
    const row = await screen.findByTestId('session-row-s-one');
    await openMenu('session-menu-s-one', row);
    expect(screen.queryByTestId(`session-move-s-one-${alpha.id}`)).toBeNull();
    expect(screen.getByTestId(`session-move-s-one-${gamma.id}`)).toBeTruthy();
    await userEvent.click(screen.getByTestId(`session-move-s-one-${beta.id}`));
    await vi.waitFor(() =>
      expect(localConversations.snapshot().find((r) => r.id === 's-one')?.workspaceId).toBe(beta.id),
    );
    expect(currentToasts().map((t) => t.title)).toContain('Moved to "Beta"');
  });

  test('a new tag is created and attached; the tag bar filters and the menu takes it off again', async () => {
    await setup();
    const row = await screen.findByTestId('session-row-s-one');
    await openMenu('session-menu-s-one', row);
    expect(screen.getByTestId('session-tags-s-one').textContent).toBe('Tag (0)');
    await userEvent.click(screen.getByTestId('session-new-tag-s-one'));
    fireEvent.change(await screen.findByTestId('session-new-tag-dialog-s-one-input'), { target: { value: 'urgent' } });
    await userEvent.click(screen.getByTestId('session-new-tag-dialog-s-one-save'));
    await vi.waitFor(() => expect(localConversations.snapshot().find((r) => r.id === 's-one')?.tagIds).toHaveLength(1));
    const tag = localConversations.tagsSnapshot().find((t) => t.name === 'urgent')!;

    const chip = await screen.findByTestId(`tag-chip-${tag.id}`);
    await userEvent.click(chip);
    await vi.waitFor(() => expect(screen.queryByTestId('session-row-s-two')).toBeNull());
    expect(screen.getByTestId('session-row-s-one')).toBeTruthy();
    await userEvent.click(screen.getByTestId(`tag-chip-${tag.id}`));
    await screen.findByTestId('session-row-s-two');

    await openMenu('session-menu-s-one', screen.getByTestId('session-row-s-one'));
    const item = screen.getByTestId(`session-tag-s-one-${tag.id}`);
    expect(item.getAttribute('aria-checked')).toBe('true');
    await userEvent.click(item);
    await vi.waitFor(() => expect(localConversations.snapshot().find((r) => r.id === 's-one')?.tagIds).toEqual([]));
  });
});

describe('workspace row menu', () => {
  test('pins, moves within the pinned state and renames (cut to 24 characters)', async () => {
    const { store, alpha, beta, gamma } = await setup();
    const alphaRow = await screen.findByTestId(`workspace-row-${alpha.id}`);
    await openMenu(`workspace-menu-${alpha.id}`, alphaRow);
    expect((screen.getByTestId(`workspace-move-up-${alpha.id}`) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByTestId(`workspace-move-down-${alpha.id}`) as HTMLButtonElement).disabled).toBe(false);
    await userEvent.click(screen.getByTestId(`workspace-move-down-${alpha.id}`));
    await vi.waitFor(async () =>
      expect((await store.loadWorkspaces()).workspaces.find((w) => w.id === alpha.id)?.sortIndex).toBe(1),
    );

    await openMenu(`workspace-menu-${gamma.id}`, screen.getByTestId(`workspace-row-${gamma.id}`));
    await userEvent.click(screen.getByTestId(`workspace-pin-${gamma.id}`));
    await vi.waitFor(() =>
      expect(screen.getByTestId(`workspace-row-${gamma.id}`).getAttribute('data-pinned')).toBe('true'),
    );
    // The only pinned workspace moves neither way; the first unpinned one cannot move up past it.
    await openMenu(`workspace-menu-${gamma.id}`, screen.getByTestId(`workspace-row-${gamma.id}`));
    expect((screen.getByTestId(`workspace-move-up-${gamma.id}`) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByTestId(`workspace-move-down-${gamma.id}`) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.keyboard('{Escape}');
    await openMenu(`workspace-menu-${beta.id}`, screen.getByTestId(`workspace-row-${beta.id}`));
    expect((screen.getByTestId(`workspace-move-up-${beta.id}`) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(screen.getByTestId(`workspace-rename-${beta.id}`));
    const input = await screen.findByTestId(`workspace-rename-input-${beta.id}`);
    fireEvent.change(input, { target: { value: '  A workspace name that is far too long  ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await vi.waitFor(async () => expect((await store.getWorkspace(beta.id))?.name).toBe('A workspace name that is'));
  });

  test('archiving is refused while a session of the workspace runs, and works otherwise', async () => {
    const { store, alpha, beta } = await setup({ 's-one': true });
    await openMenu(`workspace-menu-${alpha.id}`, await screen.findByTestId(`workspace-row-${alpha.id}`));
    await userEvent.click(screen.getByTestId(`workspace-archive-${alpha.id}`));
    await vi.waitFor(() =>
      expect(currentToasts().map((t) => t.title)).toContain('This workspace still has a running session'),
    );
    expect((await store.getWorkspace(alpha.id))?.archivedAt).toBeUndefined();

    await openMenu(`workspace-menu-${beta.id}`, screen.getByTestId(`workspace-row-${beta.id}`));
    await userEvent.click(screen.getByTestId(`workspace-archive-${beta.id}`));
    await vi.waitFor(async () => expect((await store.getWorkspace(beta.id))?.archivedAt).toBeTypeOf('number'));
    await vi.waitFor(() => expect(screen.queryByTestId(`workspace-row-${beta.id}`)).toBeNull());
  });
});

describe('long lists', () => {
  test('are virtualised: only the rows near the view are mounted', async () => {
    // jsdom lays nothing out: the list's viewport is 400 px high and every row 32 px.
    const height = vi.spyOn(Element.prototype, 'clientHeight', 'get').mockImplementation(function (this: Element) {
      return this.getAttribute('role') === 'tree' ? 400 : 32;
    });
    const width = vi.spyOn(Element.prototype, 'clientWidth', 'get').mockReturnValue(300);
    const offset = vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(32);
    try {
      await localConversations.init();
      for (let i = 0; i < 150; i += 1)
        await localConversations.saveDraft(`v-${String(i).padStart(3, '0')}`, { title: `Topic ${i}` });
      useUiStore.setState({ visibleCounts: { '': 500 } });
      shellRoot.install({ account, chat: chat() });
      await act(async () => {
        render(
          <ServicesProvider services={shellRoot.over(viewServicesOver())}>
            <App slots={slots} />
          </ServicesProvider>,
        );
      });
      await act(async () => {
        await getRouter().navigate({ to: '/' as never });
      });
      const list = await screen.findByTestId('session-virtual-list');
      await vi.waitFor(() => expect(list.querySelectorAll('[data-testid^="session-row-"]').length).toBeGreaterThan(5));
      const mounted = list.querySelectorAll('[data-testid^="session-row-"]').length;
      expect(mounted).toBeLessThan(60);
      expect(parseInt(list.style.height, 10)).toBeGreaterThan(150 * 20);
      // Conversation rows take their fixed height (2.25 rem) rather than what measuring reports.
      const placed = [...list.children].map((el) => ({
        item: el.querySelector('[data-testid^="session-row-"]') !== null,
        top: Number(/translateY\((\d+(?:\.\d+)?)px\)/.exec((el as HTMLElement).style.transform)?.[1]),
      }));
      const steps = placed
        .slice(1)
        .flatMap((row, i) => (row.item && placed[i]!.item ? [row.top - placed[i]!.top] : []));
      expect(steps.length).toBeGreaterThan(3);
      expect(new Set(steps)).toEqual(new Set([36]));
    } finally {
      height.mockRestore();
      width.mockRestore();
      offset.mockRestore();
      useUiStore.setState({ visibleCounts: {} });
    }
  });
});

describe('workspace row marker', () => {
  test('a workspace whose project hooks changed since review is marked until they are reviewed', async () => {
    const { alpha, beta, view } = await setup();
    const { notices } = view.hooks;
    const root = '/tmp/qv-beta';
    notices.markSeen(root, '{}');
    const betaRow = await screen.findByTestId(`workspace-row-${beta.id}`);
    expect(screen.queryByTestId(`workspace-hooks-changed-${beta.id}`)).toBeNull();

    act(() => notices.loaded(root, '{"hooks":{"PreToolUse":[{"command":"true"}]}}'));
    expect(betaRow.querySelector(`[data-testid="workspace-hooks-changed-${beta.id}"]`)?.getAttribute('title')).toBe(
      "This project's hooks.json changed; review it on the Hooks page",
    );
    expect(screen.queryByTestId(`workspace-hooks-changed-${alpha.id}`)).toBeNull();

    act(() => notices.markSeen(root, '{"hooks":{"PreToolUse":[{"command":"true"}]}}'));
    expect(screen.queryByTestId(`workspace-hooks-changed-${beta.id}`)).toBeNull();
  });
});
