import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { currentToasts } from '../../../core/toast';
import { dismissAllToasts } from '../../../core/testing/toasts';
import type { Workspace } from '../../../core/workspace/workspaces';
import { sidePaneBody } from '../sidePane/paneBodies';
import { followWorkspacesDocument } from './inspectionCache';
import { renderInRouter } from './testing/renderInRouter';
import { countingInspector, newStore, panelEnv, viewServicesOver } from './testing/panelFixtures';
import { registerWorkspacePaneBody, WorkspacePaneBody } from './WorkspacePaneBody';

let base: string;
let offs: (() => void)[] = [];
beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});
beforeEach(() => {
  base = mkdtempSync(join(tmpdir(), 'qv-wspanel-'));
});
afterEach(() => {
  cleanup();
  for (const off of offs) off();
  offs = [];
  dismissAllToasts();
  rmSync(base, { recursive: true, force: true });
});

function folder(name: string, files: Record<string, string> = {}): string {
  const path = join(base, name);
  mkdirSync(path, { recursive: true });
  for (const [file, text] of Object.entries(files)) writeFileSync(join(path, file), text);
  return path;
}

async function setup(paths: string[], options: { panes?: number } = {}) {
  const store = newStore();
  const alpha = await store.createWorkspace(paths, 'Alpha');
  const inspector = countingInspector(store);
  const env = panelEnv(store, { inspect: inspector.inspect });
  offs.push(followWorkspacesDocument(env.inspections, (listener) => store.subscribe(listener)));
  const asWorkspace: Workspace = { id: alpha.id, name: alpha.name, roots: alpha.roots };
  await renderInRouter(
    () => (
      <>
        {Array.from({ length: options.panes ?? 1 }, (_, i) => (
          <WorkspacePaneBody key={i} sessionId={null} workspace={asWorkspace} column={false} active />
        ))}
      </>
    ),
    '/',
    viewServicesOver(undefined, { workspacePanel: env }),
  );
  await screen.findAllByTestId('inspector-sections');
  return { store, alpha, inspector };
}

test('the side pane offers the body once it is registered', () => {
  const off = registerWorkspacePaneBody();
  expect(sidePaneBody('workspace')).toBe(WorkspacePaneBody);
  off();
  expect(sidePaneBody('workspace')).toBeUndefined();
});

// Typing into the field is slow in jsdom when the machine is busy.
test('two panels share one inspection; renaming from the header fetches a fresh one', { timeout: 20_000 }, async () => {
  const { store, alpha, inspector } = await setup([folder('alpha', { 'AGENTS.md': 'Use tabs.' })], { panes: 2 });
  expect(inspector.calls).toEqual([alpha.id]);
  const [first] = screen.getAllByTestId('workspace-panel');
  // The rules section lists the project's AGENTS.md with its size.
  expect(within(first!).getByText('AGENTS.md')).toBeTruthy();

  await userEvent.click(within(first!).getByTitle('Click to rename'));
  const field = within(first!).getByLabelText('Workspace name');
  await userEvent.clear(field);
  await userEvent.type(field, 'Renamed{Enter}');
  await waitFor(() => expect(inspector.calls).toHaveLength(2));
  expect((await store.getWorkspace(alpha.id))?.name).toBe('Renamed');
  await waitFor(() =>
    expect(screen.getAllByTitle('Click to rename').map((b) => b.textContent)).toEqual(['Renamed', 'Renamed']),
  );
});

test.each([
  ['blanks', '   {Enter}'],
  ['Escape', 'Other{Escape}'],
])('renaming with %s keeps the old name', async (_name, keys) => {
  const { store, alpha } = await setup([folder('alpha')]);
  await userEvent.click(screen.getByTitle('Click to rename'));
  const field = screen.getByLabelText('Workspace name');
  await userEvent.clear(field);
  await userEvent.type(field, keys);
  expect(screen.getByTitle('Click to rename').textContent).toBe('Alpha');
  expect((await store.getWorkspace(alpha.id))?.name).toBe('Alpha');
});

test('a directory deleted on disk shows "Not found" and the inspection names the problem', async () => {
  const kept = folder('kept');
  const gone = folder('gone');
  const store = newStore();
  const ws = await store.createWorkspace([kept, gone], 'Two');
  rmSync(gone, { recursive: true });
  const inspector = countingInspector(store);
  const env = panelEnv(store, { inspect: inspector.inspect });
  await renderInRouter(
    () => <WorkspacePaneBody sessionId={null} workspace={{ id: ws.id, roots: ws.roots }} column={false} active />,
    '/',
    viewServicesOver(undefined, { workspacePanel: env }),
  );
  const problems = await screen.findByTestId('inspector-problems');
  expect(problems.textContent).toContain(`Directory missing or inaccessible: ${gone}`);
  const roots = screen.getByTestId('workspace-roots');
  await waitFor(() => expect(within(roots).getAllByText('Not found')).toHaveLength(1));
  expect(within(roots).getByLabelText('Not found')).toBeTruthy();
  expect(roots.querySelector('[data-missing]')?.textContent).toContain(gone);
});

test.each([
  [2, true],
  [3, false],
])('removing a directory of %i shows the single-directory note: %s', async (count, note) => {
  const paths = Array.from({ length: count }, (_, i) => folder(`root${i}`));
  const { store, alpha } = await setup(paths);
  const second = paths[1]!;
  await userEvent.click(screen.getByLabelText(`More actions for "root1"`));
  await userEvent.click(screen.getByRole('menuitem', { name: 'Remove' }));
  const confirm = screen.getByRole('group', { name: 'Remove "root1" from the workspace?' });
  expect(!!within(confirm).queryByText(/single directory/)).toBe(note);
  await userEvent.click(within(confirm).getByRole('button', { name: 'Remove' }));
  await waitFor(async () =>
    expect((await store.getWorkspace(alpha.id))?.roots.map((r) => r.path)).not.toContain(second),
  );
  expect(screen.queryByRole('group', { name: /from the workspace\?/ })).toBeNull();
});

test('removing the workspace asks first, then leaves the disk alone and says so', async () => {
  const path = folder('alpha');
  const { store, alpha } = await setup([path]);
  await store.createWorkspace([folder('beta')], 'Beta');
  await userEvent.click(screen.getByRole('button', { name: 'Remove…' }));
  const confirm = screen.getByRole('group', { name: 'Remove workspace "Alpha"?' });
  await userEvent.click(within(confirm).getByRole('button', { name: 'Cancel' }));
  expect(await store.getWorkspace(alpha.id)).toBeDefined();

  await userEvent.click(screen.getByRole('button', { name: 'Remove…' }));
  await userEvent.click(
    within(screen.getByRole('group', { name: 'Remove workspace "Alpha"?' })).getByRole('button', { name: 'Remove' }),
  );
  await waitFor(async () => expect(await store.getWorkspace(alpha.id)).toBeUndefined());
  expect(currentToasts().map((t) => [t.tone, t.title, t.description])).toContainEqual([
    'ok',
    'Removed workspace "Alpha"',
    'Nothing on disk was touched.',
  ]);
});

test('archiving waits for running conversations; a store refusal becomes a danger toast', async () => {
  const store = newStore();
  const only = await store.createWorkspace([folder('only')], 'Only');
  let running = 1;
  const env = panelEnv(store, { inspect: countingInspector(store).inspect, runningCount: () => running });
  await renderInRouter(
    () => <WorkspacePaneBody sessionId={null} workspace={{ id: only.id, roots: only.roots }} column={false} active />,
    '/',
    viewServicesOver(undefined, { workspacePanel: env }),
  );
  await screen.findByTestId('inspector-sections');
  await userEvent.click(screen.getByRole('button', { name: 'Archive' }));
  expect(currentToasts().at(-1)).toMatchObject({ tone: 'warn' });
  running = 0;
  // The last active workspace cannot be archived: the store's own text reaches the user.
  await userEvent.click(screen.getByRole('button', { name: 'Archive' }));
  await waitFor(() => expect(currentToasts().at(-1)).toMatchObject({ tone: 'danger' }));
  expect((await store.getWorkspace(only.id))?.archivedAt).toBeUndefined();
});

test('the menu offers moves only toward a neighbour with the same pinned state', async () => {
  const { store, alpha } = await setup([folder('alpha')]);
  const beta = await store.createWorkspace([folder('beta')], 'Beta');
  await act(async () => {
    await store.setWorkspacePinned(alpha.id, true);
  });
  await userEvent.click(screen.getByLabelText('More actions for workspace: Alpha'));
  expect((screen.getByRole('menuitem', { name: 'Move down' }) as HTMLButtonElement).disabled).toBe(true);
  await userEvent.click(screen.getByRole('menuitem', { name: 'Unpin' }));
  await waitFor(async () => expect((await store.getWorkspace(alpha.id))?.pinnedAt).toBeUndefined());
  await userEvent.click(screen.getByLabelText('More actions for workspace: Alpha'));
  await userEvent.click(screen.getByRole('menuitem', { name: 'Move down' }));
  await waitFor(async () =>
    expect(
      (await store.loadWorkspaces()).workspaces.sort((a, b) => a.sortIndex - b.sortIndex).map((w) => w.id),
    ).toEqual([beta.id, alpha.id]),
  );
});

test('"Add directory…" confirms the picked folder with the approval mode before adding it', async () => {
  const store = newStore();
  const ws = await store.createWorkspace([folder('front')], 'Front');
  const back = folder('back');
  const asked: string[] = [];
  const env = panelEnv(store, {
    inspect: countingInspector(store).inspect,
    pickFolder: async (texts) => {
      asked.push(texts.title);
      return back;
    },
  });
  await renderInRouter(
    () => <WorkspacePaneBody sessionId={null} workspace={{ id: ws.id, roots: ws.roots }} column={false} active />,
    '/',
    viewServicesOver(undefined, { workspacePanel: env }),
  );
  await userEvent.click(await screen.findByRole('button', { name: 'Add directory…' }));
  expect(asked).toEqual(['Add a directory to "Front"']);
  const confirm = screen.getByRole('group', { name: 'Add this directory to "Front"?' });
  expect(confirm.textContent).toContain(back);
  expect(confirm.textContent).toContain('"Ask (only when leaving the sandbox or for critical commands)"');
  await userEvent.click(within(confirm).getByRole('button', { name: 'Add' }));
  await waitFor(async () =>
    expect((await store.getWorkspace(ws.id))?.roots.map((r) => r.path)).toEqual([ws.roots[0]!.path, back]),
  );
});

test('"Replace directory…" swaps the only directory and warns that custom security was reset', async () => {
  const store = newStore();
  const ws = await store.createWorkspace([folder('old')], 'Solo');
  const next = folder('new');
  const env = panelEnv(store, {
    inspect: countingInspector(store).inspect,
    replaceRoot: async (w) => (await store.replaceFirstRoot(w.id, next)) ?? null,
  });
  await renderInRouter(
    () => <WorkspacePaneBody sessionId={null} workspace={{ id: ws.id, roots: ws.roots }} column={false} active />,
    '/',
    viewServicesOver(undefined, { workspacePanel: env }),
  );
  await userEvent.click(await screen.findByLabelText('More actions for "old"'));
  await userEvent.click(screen.getByRole('menuitem', { name: 'Replace directory…' }));
  await waitFor(async () => expect((await store.getWorkspace(ws.id))?.roots.map((r) => r.path)).toEqual([next]));
  expect(currentToasts().map((t) => [t.tone, t.title, t.description])).toContainEqual([
    'warn',
    "Directory replaced; this workspace's custom security settings were reset",
    next,
  ]);
  await waitFor(() => expect(screen.getByTestId('workspace-roots').textContent).toContain(next));
});
