import { screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { localConversations } from '../../core/conversations/localConversations';
import { useUiStore } from '../../view/hooks/useUiStore';
import { SessionMeta } from '../../agent/workspaces/sessionMeta';
import { WorkspacesStore } from '../../agent/workspaces/workspacesStore';
import { viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import { renderInRouter } from '../../view/workbench/workspace/testing/renderInRouter';
import { workspacesFromStore } from '../../boot/shellServices';
import { account, chat, installPanelHarness, memoryDoc, shellRoot } from '../../boot/testing/panelHarness';
import { SessionPanel } from './SessionPanel';
import { LAYOUT_VARIANTS } from '../layout/layoutVariants';

// The session panel on a phone: its header, and the workspace chip that picks which
// conversations the list shows, over the real conversation and workspaces stores.

vi.mock('../../view/hooks/useFormFactor', () => ({ useFormFactor: () => 'phone', useIsPhone: () => true }));

installPanelHarness();

async function phonePanel() {
  const store = new WorkspacesStore({
    store: memoryDoc(),
    meta: new SessionMeta(memoryDoc()),
    conversationWorkspace: async () => undefined,
    setConversationWorkspace: async () => undefined,
  });
  const alpha = await store.createWorkspace(['/tmp/qv-alpha'], 'Alpha');
  const beta = await store.createWorkspace(['/tmp/qv-beta'], 'Beta');
  await store.setCurrentWorkspace(alpha.id);
  await localConversations.init();
  await localConversations.saveDraft('s-one', { title: 'First topic' });
  await localConversations.saveDraft('s-three', { title: 'Beta topic' });
  await localConversations.setWorkspaceId('s-one', alpha.id);
  await localConversations.setWorkspaceId('s-three', beta.id);
  shellRoot.install({ account, chat: chat({}), workspaces: workspacesFromStore(store) });
  await renderInRouter(
    () => (
      <div data-testid="phone-host">
        <SessionPanel extras={LAYOUT_VARIANTS.workbench.sessionList} />
      </div>
    ),
    '/',
    shellRoot.over(viewServicesOver(store)),
  );
  return { store, alpha, beta, host: await screen.findByTestId('phone-host') };
}

test('the phone header has the title, search and a new conversation; searching swaps in the field', async () => {
  const { host } = await phonePanel();
  const header = within(host).getByTestId('phone-panel-header');
  expect(within(header).getByRole('heading').textContent).toBe('Conversations');
  await userEvent.click(within(header).getByTestId('phone-search-open'));
  const field = within(host).getByTestId('session-search');
  expect(field.getAttribute('placeholder')).toBe('Search conversations, messages, or workspaces');
  await userEvent.click(within(host).getByTestId('phone-search-close'));
  expect(within(host).queryByTestId('session-search')).toBeNull();
});

test('the chip shows all sessions, or only the chosen workspace', async () => {
  useUiStore.getState().setPhoneScopeAll(true);
  const { host, beta } = await phonePanel();
  await within(host).findByTestId('session-row-s-three');
  expect(within(host).getByTestId('session-row-s-one')).toBeTruthy();
  await userEvent.click(within(host).getByTestId('workspace-chip-button'));
  await userEvent.click(screen.getByTestId(`workspace-chip-${beta.id}`));
  await vi.waitFor(() => expect(within(host).queryByTestId('session-row-s-one')).toBeNull());
  expect(within(host).getByTestId('session-row-s-three')).toBeTruthy();
  expect(useUiStore.getState().phoneScopeAll).toBe(false);
  await userEvent.click(within(host).getByTestId('workspace-chip-button'));
  await userEvent.click(screen.getByTestId('workspace-chip-all'));
  await within(host).findByTestId('session-row-s-one');
  expect(useUiStore.getState().phoneScopeAll).toBe(true);
});
