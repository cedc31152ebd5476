import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { act, cleanup, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { startFormFactorTracking } from '../../../core/device/formFactor';
import { WEB_CAPABILITIES } from '../../../core/host/capabilities';
import { capabilitiesStore } from '../../../core/host/nativeHost';
import { useUiStore } from '../../hooks/useUiStore';
import { renderInRouter } from './testing/renderInRouter';
import { countingInspector, newStore, panelEnv, viewServicesOver } from './testing/panelFixtures';
import { WorkspacePanelHost, WorkspacePanelToggle } from './WorkspacePanelHost';

let base: string;
beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});
beforeEach(() => {
  base = mkdtempSync(join(tmpdir(), 'qv-wshost-'));
  useUiStore.setState({ workspacePanelOpen: false, workspacePanelWidth: 380 });
});
afterEach(() => {
  cleanup();
  capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES } });
  rmSync(base, { recursive: true, force: true });
});

async function setup(initialEntry = '/') {
  const path = join(base, 'alpha');
  mkdirSync(path);
  const store = newStore();
  const ws = await store.createWorkspace([path], 'Alpha');
  const inspector = countingInspector(store);
  const env = panelEnv(store, { inspect: inspector.inspect });
  const router = await renderInRouter(
    () => (
      <div style={{ display: 'flex' }}>
        <WorkspacePanelToggle workspaceId={ws.id} name="Alpha" />
        <WorkspacePanelHost workspaceId={ws.id} />
      </div>
    ),
    initialEntry,
    viewServicesOver(undefined, { workspacePanel: env }),
  );
  return { store, ws, inspector, router };
}

test('the toggle opens the docked pane, which inspects only while open; the toggle itself never fetches', async () => {
  const { ws, inspector } = await setup();
  const toggle = screen.getByTestId('workspace-panel-toggle');
  expect(toggle.getAttribute('aria-pressed')).toBe('false');
  expect(toggle.getAttribute('aria-label')).toBe('Workspace panel · Alpha');
  expect(inspector.calls).toEqual([]);

  await userEvent.click(toggle);
  const pane = await screen.findByTestId('workspace-panel-pane');
  await screen.findByTestId('inspector-sections');
  expect(inspector.calls).toEqual([ws.id]);
  // jsdom measures no row: the pane takes the stored preference within 320..560.
  expect(pane.style.width).toBe('380px');
  expect(screen.getByRole('separator', { name: 'Resize workspace panel' })).toBeTruthy();

  await userEvent.click(screen.getByRole('button', { name: 'Close workspace panel' }));
  expect(screen.queryByTestId('workspace-panel-pane')).toBeNull();
  expect(useUiStore.getState().workspacePanelOpen).toBe(false);
});

test('the toggle counts the problems of the cached inspection', async () => {
  const kept = join(base, 'kept');
  const gone = join(base, 'gone');
  mkdirSync(kept);
  mkdirSync(gone);
  const store = newStore();
  const ws = await store.createWorkspace([kept, gone], 'Two');
  rmSync(gone, { recursive: true });
  const env = panelEnv(store, { inspect: countingInspector(store).inspect });
  await renderInRouter(
    () => <WorkspacePanelToggle workspaceId={ws.id} name="Two" />,
    '/',
    viewServicesOver(undefined, { workspacePanel: env }),
  );
  const toggle = screen.getByTestId('workspace-panel-toggle');
  expect(toggle.getAttribute('aria-label')).toBe('Workspace panel · Two');
  await act(async () => {
    await env.inspections.fetch(ws.id);
  });
  expect(toggle.getAttribute('aria-label')).toBe('Workspace panel · Two · 1 issue');
});

test('the keyboard resizes the docked pane and stores the width', async () => {
  await setup();
  await userEvent.click(screen.getByTestId('workspace-panel-toggle'));
  const grip = await screen.findByRole('separator', { name: 'Resize workspace panel' });
  grip.focus();
  await userEvent.keyboard('{ArrowLeft}');
  expect(useUiStore.getState().workspacePanelWidth).toBe(396);
  expect(screen.getByTestId('workspace-panel-pane').style.width).toBe('396px');
});

test('on a phone the panel is a full-screen page with a back button', async () => {
  capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES, family: 'mobile' } });
  Object.assign(window, { innerWidth: 390, innerHeight: 800 });
  const stop = startFormFactorTracking();
  await setup();
  await userEvent.click(screen.getByTestId('workspace-panel-toggle'));
  const page = await screen.findByRole('dialog', { name: 'Workspace' });
  expect(page.getAttribute('data-testid')).toBe('workspace-panel-phone');
  await userEvent.click(screen.getByRole('button', { name: 'Back to session' }));
  expect(screen.queryByRole('dialog', { name: 'Workspace' })).toBeNull();
  stop();
});

describe('on a phone the page lives in the route', () => {
  let stop: (() => void) | undefined;
  beforeEach(() => {
    capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES, family: 'mobile' } });
    Object.assign(window, { innerWidth: 390, innerHeight: 800 });
    stop = startFormFactorTracking();
  });
  afterEach(() => stop?.());

  const pageShown = () => screen.queryByRole('dialog', { name: 'Workspace' }) !== null;

  test('the toolbar button pushes "panel=workspace"; the back button goes back to the session', async () => {
    const { router } = await setup('/?tab=x');
    expect(pageShown()).toBe(false);
    await userEvent.click(screen.getByTestId('workspace-panel-toggle'));
    await screen.findByRole('dialog', { name: 'Workspace' });
    expect(router.state.location.search).toEqual({ tab: 'x', panel: 'workspace' });
    expect(router.history.length).toBe(2);
    // The docked panel's own setting is not what opened it.
    expect(useUiStore.getState().workspacePanelOpen).toBe(false);

    await userEvent.click(screen.getByRole('button', { name: 'Back to session' }));
    await waitFor(() => expect(pageShown()).toBe(false));
    expect(router.state.location.search).toEqual({ tab: 'x' });
    expect(router.history.canGoBack()).toBe(false);
  });

  test('opened from a link, the back button drops the parameter in place', async () => {
    const { router } = await setup('/?panel=workspace');
    await screen.findByRole('dialog', { name: 'Workspace' });
    await userEvent.click(screen.getByRole('button', { name: 'Back to session' }));
    await waitFor(() => expect(pageShown()).toBe(false));
    expect(router.state.location.search).toEqual({});
    expect(router.history.length).toBe(1);
  });

  test("the system back button closes it, and a later link-opened page isn't taken for a pushed one", async () => {
    const { router } = await setup();
    await userEvent.click(screen.getByTestId('workspace-panel-toggle'));
    await screen.findByRole('dialog', { name: 'Workspace' });
    await act(async () => router.history.back());
    await waitFor(() => expect(pageShown()).toBe(false));

    await act(async () => router.history.push('/?panel=workspace'));
    await screen.findByRole('dialog', { name: 'Workspace' });
    await userEvent.click(screen.getByRole('button', { name: 'Back to session' }));
    await waitFor(() => expect(pageShown()).toBe(false));
    // Replaced in place: the entry before it is still there to go back to.
    expect(router.history.canGoBack()).toBe(true);
    expect(router.state.location.search).toEqual({});
  });
});
