import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { act, cleanup, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { _resetFormFactorForTest, startFormFactorTracking } from '../../../core/device/formFactor';
import { WEB_CAPABILITIES } from '../../../core/host/capabilities';
import { capabilitiesStore } from '../../../core/host/nativeHost';
import { useUiStore } from '../../hooks/useUiStore';
import { inspectionCache, resetInspectionCache } from './inspectionCache';
import { configureWorkspacePanel } from './panelEnvironment';
import { renderInRouter } from './renderInRouter';
import { countingInspector, newStore, panelEnv } from './testing';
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
  configureWorkspacePanel(null);
  _resetFormFactorForTest();
  capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES } });
  rmSync(base, { recursive: true, force: true });
});

async function setup() {
  const path = join(base, 'alpha');
  mkdirSync(path);
  const store = newStore();
  const ws = await store.createWorkspace([path], 'Alpha');
  const inspector = countingInspector(store);
  resetInspectionCache({ inspect: inspector.inspect });
  configureWorkspacePanel(panelEnv(store));
  await renderInRouter(() => (
    <div style={{ display: 'flex' }}>
      <WorkspacePanelToggle workspaceId={ws.id} name="Alpha" />
      <WorkspacePanelHost workspaceId={ws.id} />
    </div>
  ));
  return { store, ws, inspector };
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
  resetInspectionCache({ inspect: countingInspector(store).inspect });
  configureWorkspacePanel(panelEnv(store));
  await renderInRouter(() => <WorkspacePanelToggle workspaceId={ws.id} name="Two" />);
  const toggle = screen.getByTestId('workspace-panel-toggle');
  expect(toggle.getAttribute('aria-label')).toBe('Workspace panel · Two');
  await act(async () => {
    await inspectionCache().fetch(ws.id);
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
