import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { RemoteFolderPicker, type BrowseFolders } from './RemoteFolderPicker';

beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});
afterEach(cleanup);

type Tree = Record<string, { entries: string[]; hidden?: string[]; locked?: string[] }>;

/**
 * A controlled computer with a few folders; it answers like `fs_browse_dirs` and records the
 * calls. The empty path is its home.
 */
function computer(tree: Tree, home = '/home/ann') {
  const calls: { path: string; showHidden: boolean; maxEntries: number }[] = [];
  const browse: BrowseFolders = async (path, showHidden, maxEntries) => {
    calls.push({ path, showHidden, maxEntries });
    const at = path || home;
    const folder = tree[at];
    if (!folder) throw new Error(`No such directory: ${at}`);
    const names = [...folder.entries, ...(showHidden ? (folder.hidden ?? []) : [])];
    return {
      path: at,
      parent: at === '/' ? null : at.slice(0, at.lastIndexOf('/')) || '/',
      entries: names.map((name) => ({
        name,
        path: `${at === '/' ? '' : at}/${name}`,
        hidden: name.startsWith('.'),
        readable: !(folder.locked ?? []).includes(name),
      })),
      truncated: false,
      home,
      volumes: ['/'],
    };
  };
  return { browse, calls };
}

const TREE: Tree = {
  '/': { entries: ['home', 'srv'] },
  '/home': { entries: ['ann'] },
  '/home/ann': { entries: ['code', 'secret'], hidden: ['.config'], locked: ['secret'] },
  '/home/ann/code': { entries: ['app'] },
  '/home/ann/code/app': { entries: [] },
  '/home/ann/.config': { entries: [] },
  '/srv': { entries: [] },
};

async function openPicker(browse: BrowseFolders, extra: Partial<Parameters<typeof RemoteFolderPicker>[0]> = {}) {
  const settled: (string | null)[] = [];
  render(
    <RemoteFolderPicker
      open
      request={{ title: 'New workspace', confirmLabel: 'Create here' }}
      onSettle={(path) => settled.push(path)}
      browse={browse}
      device={{ name: 'Desk', version: '0.7.0' }}
      roots={['/srv/api', '/home/ann/code/app']}
      {...extra}
    />,
  );
  const dialog = await screen.findByRole('dialog', { name: 'New workspace · Desk' });
  return { settled, dialog };
}

/** A folder of the listing (places may carry the same names). */
async function entry(name: string | RegExp) {
  return within(await screen.findByTestId('remote-folder-entries')).findByRole('button', { name });
}
const noEntry = (name: string) =>
  expect(within(screen.getByTestId('remote-folder-entries')).queryByRole('button', { name })).toBeNull();

const confirmButton = (dialog: HTMLElement) => within(dialog).getByRole('button', { name: /^Create here/ });

describe('the remote folder picker', () => {
  it('opens at the home folder there, which it warns about and will not confirm from here', async () => {
    const pc = computer(TREE);
    const { settled, dialog } = await openPicker(pc.browse);
    await entry('code');
    expect(pc.calls[0]).toEqual({ path: '', showHidden: false, maxEntries: 500 });
    expect(within(dialog).getByRole('alert').textContent).toContain('/home/ann is an entire home directory');
    expect(within(dialog).getByRole('alert').textContent).toContain('can be added only on that computer');
    const confirm = confirmButton(dialog);
    expect(confirm.textContent).toBe('Create here "ann"');
    expect(confirm.getAttribute('data-danger')).toBe('true');
    expect((confirm as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(confirm);
    expect(settled).toEqual([]);
  });

  it.each([
    ['an existing folder opens there', '/home/ann/code', ['/home/ann/code'], 'app'],
    ['a folder gone there opens the default instead', '/home/ann/moved', ['/home/ann/moved', ''], 'code'],
  ])('a start folder: %s', async (_name, initialPath, browsed, shown) => {
    const pc = computer(TREE);
    await openPicker(pc.browse, { request: { title: 'New workspace', confirmLabel: 'Create here', initialPath } });
    await entry(shown);
    expect(pc.calls.map((c) => c.path)).toEqual(browsed);
    expect(screen.queryByText(/No such directory/)).toBeNull();
  });

  it('a typed path that fails still shows its error rather than the default', async () => {
    const pc = computer(TREE);
    const { dialog } = await openPicker(pc.browse, {
      request: { title: 'New workspace', confirmLabel: 'Create here', initialPath: '/srv' },
    });
    await within(dialog).findByDisplayValue('/srv');
    const field = within(dialog).getByLabelText('Type an absolute path and press Enter');
    await userEvent.clear(field);
    await userEvent.type(field, '/nowhere{Enter}');
    expect(await within(dialog).findByText('No such directory: /nowhere')).toBeTruthy();
    expect(pc.calls.map((c) => c.path)).toEqual(['/srv', '/nowhere']);
  });

  it('browses into a folder and settles the folder listed', async () => {
    const pc = computer(TREE);
    const { settled, dialog } = await openPicker(pc.browse);
    await userEvent.click(await entry('code'));
    await userEvent.click(await entry('app'));
    await within(dialog).findByText('No subdirectories here');
    expect(within(dialog).queryByRole('alert')).toBeNull();
    expect((within(dialog).getByLabelText('Type an absolute path and press Enter') as HTMLInputElement).value).toBe(
      '/home/ann/code/app',
    );
    expect(
      within(dialog)
        .getAllByRole('listitem')
        .map((li) => li.textContent),
    ).toEqual(['/', 'home', 'ann', 'code', 'app']);
    await userEvent.click(confirmButton(dialog));
    expect(settled).toEqual(['/home/ann/code/app']);
  });

  it('lists home and the parents of workspace roots as places, marks unreadable folders, goes up', async () => {
    const pc = computer(TREE);
    const { dialog } = await openPicker(pc.browse);
    await entry('code');
    const places = within(within(dialog).getByRole('navigation', { name: 'Places' })).getAllByRole('button');
    expect(places.map((b) => b.getAttribute('title'))).toEqual(['/home/ann', '/srv', '/home/ann/code']);
    expect(((await entry(/secret/)) as HTMLButtonElement).disabled).toBe(true);

    await userEvent.click(within(dialog).getByRole('button', { name: 'Up one level' }));
    await entry('ann');
    expect(pc.calls.at(-1)?.path).toBe('/home');
    await userEvent.click(places[1]!);
    await within(dialog).findByText('No subdirectories here');
    expect(pc.calls.at(-1)?.path).toBe('/srv');
  });

  it('shows dot-directories on request by browsing the same folder again', async () => {
    const pc = computer(TREE);
    const { dialog } = await openPicker(pc.browse);
    await entry('code');
    noEntry('.config');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Show dot-directories' }));
    await entry('.config');
    expect(pc.calls.at(-1)).toEqual({ path: '/home/ann', showHidden: true, maxEntries: 500 });
  });

  it('a typed path that fails shows the error in place of the list; another path still works', async () => {
    const pc = computer(TREE);
    const { dialog } = await openPicker(pc.browse);
    await entry('code');
    const field = within(dialog).getByLabelText('Type an absolute path and press Enter');
    await userEvent.clear(field);
    await userEvent.type(field, '  /nowhere  {Enter}');
    const failure = await within(dialog).findByText('No such directory: /nowhere');
    expect(failure.getAttribute('role')).toBe('alert');
    expect(screen.queryByTestId('remote-folder-entries')).toBeNull();
    expect(pc.calls.at(-1)?.path).toBe('/nowhere');
    await userEvent.clear(field);
    await userEvent.type(field, '/home/ann/code');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Go' }));
    await entry('app');
    expect(within(dialog).queryByRole('alert')).toBeNull();
  });

  it('never offers a folder the listing cannot explain, and settles only what it listed', async () => {
    // A computer whose answer names folders outside the one listed.
    const browse: BrowseFolders = async (path) => ({
      path: path || '/home/ann/code',
      parent: '/',
      entries: [
        { name: 'app', path: '/home/ann/code/app', hidden: false, readable: true },
        { name: 'etc', path: '/etc', hidden: false, readable: true },
        { name: 'app2', path: '/home/ann/code/../../../root', hidden: false, readable: true },
      ],
      truncated: false,
      home: '/home/ann',
      volumes: [],
    });
    const { settled, dialog } = await openPicker(browse);
    await entry('app');
    noEntry('etc');
    noEntry('app2');
    // The up button goes to the parent computed here, not the one the answer claims.
    expect((within(dialog).getByRole('button', { name: 'Up one level' }) as HTMLButtonElement).disabled).toBe(false);
    const field = within(dialog).getByLabelText('Type an absolute path and press Enter');
    await userEvent.clear(field);
    await userEvent.type(field, '/typed/but/not/browsed');
    await userEvent.click(confirmButton(dialog));
    expect(settled).toEqual(['/home/ann/code']);
  });

  it('an answer with an unusable folder path is an error, and nothing can be confirmed', async () => {
    const browse: BrowseFolders = async () => ({ path: '/home/ann/../../etc', entries: [], home: '/home/ann' });
    const { dialog } = await openPicker(browse);
    expect((await within(dialog).findByRole('alert')).textContent).toContain('not usable');
    expect((confirmButton(dialog) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    [
      { name: 'Desk', version: '0.5.2' },
      '"Desk" is on v0.5.2; creating a workspace or adding a directory remotely needs ≥ v0.6.0.',
    ],
    [
      { name: '', version: null },
      'The executor is on v?; creating a workspace or adding a directory remotely needs ≥ v0.6.0.',
    ],
  ])('an executor without folder browsing shows the too-old view (%o)', async (device, text) => {
    const browse: BrowseFolders = async () => {
      throw Object.assign(new Error('native command not exposed: fs_browse_dirs'), { code: 'SCOPE_DENIED' });
    };
    const settled: (string | null)[] = [];
    render(
      <RemoteFolderPicker
        open
        request={{ title: '', confirmLabel: '' }}
        onSettle={(p) => settled.push(p)}
        browse={browse}
        device={device}
        roots={[]}
      />,
    );
    const dialog = await screen.findByRole('dialog');
    await within(dialog).findByText("This device's quorvik is too old to browse directories remotely.");
    expect(dialog.textContent).toContain(text);
    await userEvent.click(within(dialog).getByRole('button', { name: 'Got it' }));
    expect(settled).toEqual([null]);
  });

  it('cancel settles null; an answer arriving after a newer browse is ignored', async () => {
    let release: (() => void) | undefined;
    const pc = computer(TREE);
    const browse: BrowseFolders = async (path, hidden, max) => {
      if (path === '/srv') await new Promise<void>((resolve) => (release = resolve));
      return pc.browse(path, hidden, max);
    };
    const { settled, dialog } = await openPicker(browse);
    await entry('code');
    const field = within(dialog).getByLabelText('Type an absolute path and press Enter');
    await userEvent.clear(field);
    await userEvent.type(field, '/srv{Enter}');
    await userEvent.click(await entry('code'));
    await entry('app');
    await act(async () => release?.());
    expect(await entry('app')).toBeTruthy();
    await userEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(settled).toEqual([null]);
  });
});
