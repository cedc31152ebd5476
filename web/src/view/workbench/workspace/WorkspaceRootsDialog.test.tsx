import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { currentToasts } from '../../../core/toast';
import { dismissAllToasts } from '../../../core/testing/toasts';
import { ServicesProvider } from '../../services/ServicesProvider';
import { newStore, panelEnv, viewServicesOver } from './testing/panelFixtures';
import { WorkspaceRootsDialogFor } from './WorkspaceRootsDialog';

let base: string;
beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});
beforeEach(() => {
  base = mkdtempSync(join(tmpdir(), 'qv-wsroots-'));
});
afterEach(() => {
  cleanup();
  dismissAllToasts();
  rmSync(base, { recursive: true, force: true });
});

function folder(name: string): string {
  const path = join(base, name);
  mkdirSync(path, { recursive: true });
  return path;
}

async function openFor(paths: string[], picked: string | null = null) {
  const store = newStore();
  const ws = await store.createWorkspace(paths, 'Alpha');
  const picks: string[] = [];
  const starts: (string | undefined)[] = [];
  const env = panelEnv(store, {
    pickFolder: async (texts) => {
      picks.push(texts.title);
      starts.push(texts.initialPath);
      return picked;
    },
  });
  const changes: boolean[] = [];
  render(
    <ServicesProvider services={viewServicesOver(undefined, { workspacePanel: env })}>
      <WorkspaceRootsDialogFor workspaceId={ws.id} open onOpenChange={(open) => changes.push(open)} />
    </ServicesProvider>,
  );
  const dialog = await screen.findByRole('dialog', { name: 'Directories of "Alpha"' });
  return { store, ws, dialog, picks, starts, changes };
}

describe('the directories dialog', () => {
  it.each([
    [1, /^Add another directory and the agent can work on the frontend and backend repos at once/],
    [2, /^These directories are equals: all are writable by the agent/],
  ])('with %i directories explains what directories mean', async (count, description) => {
    const paths = Array.from({ length: count }, (_, i) => folder(`repo${i}`));
    const { dialog } = await openFor(paths);
    expect(within(dialog).getByText(description)).toBeTruthy();
    expect(
      within(dialog).getByText(
        'Approval: Ask (only when leaving the sandbox or for critical commands) (global default)',
      ),
    ).toBeTruthy();
    for (const path of paths) expect(within(dialog).getByText(path)).toBeTruthy();
  });

  it('adds a picked directory after confirming, and then reads as a multi-directory workspace', async () => {
    const first = folder('front');
    const second = folder('back');
    const { store, ws, dialog, picks, starts } = await openFor([first], second);
    await userEvent.click(within(dialog).getByRole('button', { name: 'Add directory…' }));
    expect(picks).toEqual(['Add a directory to "Alpha"']);
    // The picker starts beside the workspace's folder.
    expect(starts).toEqual([base]);
    const confirm = within(dialog).getByRole('group', { name: 'Add this directory to "Alpha"?' });
    expect(within(confirm).getByText(second)).toBeTruthy();
    await userEvent.click(within(confirm).getByRole('button', { name: 'Add' }));
    await waitFor(async () =>
      expect((await store.getWorkspace(ws.id))?.roots.map((r) => r.path)).toEqual([first, second]),
    );
    await within(dialog).findByText(/^These directories are equals/);
  });

  it('a store refusal shows as a danger toast and keeps the directories as they were', async () => {
    const first = folder('front');
    const { store, ws, dialog } = await openFor([first], join(first, 'nested'));
    mkdirSync(join(first, 'nested'));
    await userEvent.click(within(dialog).getByRole('button', { name: 'Add directory…' }));
    await userEvent.click(within(dialog).getByRole('button', { name: 'Add' }));
    await waitFor(() => expect(currentToasts().some((toast) => toast.tone === 'danger')).toBe(true));
    expect((await store.getWorkspace(ws.id))?.roots.map((r) => r.path)).toEqual([first]);
  });

  it('closes with its button and with Escape', async () => {
    const { dialog, changes } = await openFor([folder('repo')]);
    await userEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
    await userEvent.keyboard('{Escape}');
    expect(changes).toEqual([false, false]);
  });
});
