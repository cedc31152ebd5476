import { spawnSync } from 'node:child_process';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { FakeShell } from '../../../../test/fakeShell';
import { gitShell, tempFolder, tempRepo, type TempRepo } from '../../../../test/gitShell';
import { currentToasts } from '../../../core/toast';
import { dismissAllToasts } from '../../../core/testing/toasts';
import { GitCard } from './GitCard';
import { resetUncommittedDiffs } from './gitState';
import type { ReactNode } from 'react';
import { ServicesProvider } from '../../services/ServicesProvider';
import { viewServicesOver } from '../workspace/testing/panelFixtures';

/** The card reads the page's services (its commit-message model) from the provider. */
const wrapper = ({ children }: { children: ReactNode }) => (
  <ServicesProvider services={viewServicesOver()}>{children}</ServicesProvider>
);

// The git card over a real repository; git_exec in the fake shell runs the real git, which takes
// a few seconds for the larger repositories here.
vi.setConfig({ testTimeout: 20_000 });

let repo: TempRepo | undefined;
afterEach(() => {
  cleanup();
  resetUncommittedDiffs();
  dismissAllToasts();
  repo?.remove();
  repo = undefined;
});

async function openMenu(): Promise<HTMLElement> {
  const trigger = await screen.findByRole('button', { name: 'Git actions' });
  await vi.waitFor(() => expect(trigger).toHaveProperty('disabled', false));
  fireEvent.click(trigger);
  return screen.getByTestId('codex-git-menu');
}

const toastTitles = () => currentToasts().map((t) => t.title);

describe('GitCard', () => {
  test('renders nothing in the web build', () => {
    const { container } = render(<GitCard root="/r" />, { wrapper });
    expect(container.innerHTML).toBe('');
  });

  test('shows the branch; commit all changes lands in the log and the card refreshes', async () => {
    gitShell();
    repo = tempRepo();
    repo.write('README.md', 'hello\nedited\n');
    repo.write('notes.md', 'new\n');
    render(<GitCard root={repo.root} />, { wrapper });
    await vi.waitFor(() => expect(screen.getByTestId('codex-git-branch-label').textContent).toBe('main'));
    const menu = await openMenu();
    const commitItem = within(menu).getByTestId('codex-git-commit');
    expect(commitItem.textContent).toContain('2');
    fireEvent.click(commitItem);
    const dialog = screen.getByTestId('codex-git-commit-dialog');
    expect(dialog.textContent).toContain('Stages 2 files and commits them on main.');
    const submit = within(dialog).getByTestId('codex-git-commit-submit');
    expect(submit).toHaveProperty('disabled', true);
    fireEvent.change(within(dialog).getByTestId('codex-git-commit-message'), {
      target: { value: '  Edit the readme  ' },
    });
    fireEvent.keyDown(within(dialog).getByTestId('codex-git-commit-message'), { key: 'Enter', ctrlKey: true });
    await vi.waitFor(() => expect(screen.queryByTestId('codex-git-commit-dialog')).toBeNull());
    expect(repo.git('log', '-1', '--pretty=%s').trim()).toBe('Edit the readme');
    expect(repo.git('status', '--porcelain')).toBe('');
    const toast = currentToasts().find((t) => t.title === 'Committed');
    expect(toast?.description).toMatch(/^\[main [0-9a-f]+\] Edit the readme$/);
    // The refresh after the operation disables "Commit all changes…" on the clean tree.
    fireEvent.click(screen.getByRole('button', { name: 'Git actions' }));
    await vi.waitFor(() => expect(screen.getByTestId('codex-git-commit')).toHaveProperty('disabled', true));
  });

  test('opening the menu on a status older than eight seconds refreshes it first', async () => {
    gitShell();
    repo = tempRepo();
    render(<GitCard root={repo.root} />, { wrapper });
    let menu = await openMenu();
    expect(within(menu).getByTestId('codex-git-commit')).toHaveProperty('disabled', true);
    fireEvent.click(screen.getByRole('button', { name: 'Git actions' }));
    repo.write('late.txt', 'written after the first status\n');
    const now = Date.now();
    vi.spyOn(Date, 'now').mockReturnValue(now + 9_000);
    try {
      fireEvent.click(screen.getByRole('button', { name: 'Git actions' }));
      menu = screen.getByTestId('codex-git-menu');
      await vi.waitFor(() => expect(within(menu).getByTestId('codex-git-commit')).toHaveProperty('disabled', false));
      expect(within(menu).getByTestId('codex-git-commit').textContent).toContain('1');
    } finally {
      vi.restoreAllMocks();
    }
  });

  test('a new branch: an invalid name is refused, a valid one is created and switched to', async () => {
    gitShell();
    repo = tempRepo();
    render(<GitCard root={repo.root} />, { wrapper });
    fireEvent.click(within(await openMenu()).getByTestId('codex-git-new-branch'));
    const dialog = screen.getByTestId('codex-git-branch-dialog');
    expect(dialog.textContent).toContain('Creates a branch from main and switches to it.');
    const field = within(dialog).getByTestId('codex-git-branch-name');
    fireEvent.change(field, { target: { value: 'bad..name' } });
    expect(within(dialog).getByRole('alert').textContent).toBe('Not a valid branch name');
    expect(within(dialog).getByTestId('codex-git-branch-create')).toHaveProperty('disabled', true);
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.change(field, { target: { value: 'feat/card' } });
    expect(within(dialog).queryByRole('alert')).toBeNull();
    fireEvent.keyDown(field, { key: 'Enter' });
    await vi.waitFor(() => expect(screen.queryByTestId('codex-git-branch-dialog')).toBeNull());
    expect(repo.git('branch', '--show-current').trim()).toBe('feat/card');
    expect(toastTitles()).toContain('Created and switched to feat/card');
    await vi.waitFor(() => expect(screen.getByTestId('codex-git-branch-label').textContent).toBe('feat/card'));
  });

  test('twelve branches list ten and a line for the two more; the current one is checked', async () => {
    gitShell();
    repo = tempRepo();
    for (let i = 1; i <= 11; i++) repo.git('branch', `b${String(i).padStart(2, '0')}`);
    // The newest commit is on main, so it leads the list.
    repo.gitEnv({ GIT_COMMITTER_DATE: '2099-01-01T00:00:00Z' }, 'commit', '-q', '--allow-empty', '-m', 'later');
    repo.write('README.md', 'changed\n');
    render(<GitCard root={repo.root} />, { wrapper });
    const menu = await openMenu();
    const branches = within(menu).getAllByTestId('codex-git-branch');
    expect(branches).toHaveLength(10);
    expect(menu.textContent).toContain('2 more branches — use the terminal');
    const current = branches.find((b) => b.getAttribute('aria-checked') === 'true');
    expect(current?.textContent).toContain('main');
    expect(current?.textContent).toContain('Uncommitted: 1 file');
    expect(current).toHaveProperty('disabled', true);
    const other = branches.find((b) => b !== current)!;
    const name = other.textContent!.trim();
    fireEvent.click(other);
    await vi.waitFor(() => expect(toastTitles()).toContain(`Switched to ${name}`));
    expect(repo.git('branch', '--show-current').trim()).toBe(name);
  });

  test('while an operation runs the menu items are disabled; a failed push names the operation', async () => {
    let releaseFetch: () => void = () => undefined;
    new FakeShell().on('git_exec', (args) => {
      const argv = args.args as string[];
      if (argv[0] === 'status')
        return { stdout: '## topic...origin/topic [gone]\0 M a.txt\0', stderr: '', exitCode: 0 };
      if (argv[0] === 'for-each-ref')
        return { stdout: 'topic\0*\0origin/topic\x001700000000\n', stderr: '', exitCode: 0 };
      if (argv[0] === 'diff') return { stdout: '1\t0\ta.txt\n', stderr: '', exitCode: 0 };
      if (argv[0] === 'fetch')
        return new Promise((resolve) => (releaseFetch = () => resolve({ stdout: '', stderr: '', exitCode: 0 })));
      if (argv[0] === 'push')
        return { stdout: '', stderr: 'fatal: could not read from remote repository\n', exitCode: 128 };
      return { stdout: '', stderr: '', exitCode: 0 };
    });
    render(<GitCard root="/w" />, { wrapper });
    let menu = await openMenu();
    expect(screen.getByTestId('codex-git-upstream').textContent).toBe('origin/topic gone');
    expect(within(menu).getByTestId('codex-git-pull')).toHaveProperty('disabled', true);
    fireEvent.click(within(menu).getByTestId('codex-git-fetch'));
    await vi.waitFor(() => expect(screen.getByTestId('codex-env-git').getAttribute('data-busy')).toBe('fetch'));
    fireEvent.click(screen.getByRole('button', { name: 'Git actions' }));
    menu = screen.getByTestId('codex-git-menu');
    for (const id of ['codex-git-new-branch', 'codex-git-commit', 'codex-git-push', 'codex-git-fetch'])
      expect(within(menu).getByTestId(id)).toHaveProperty('disabled', true);
    await act(async () => releaseFetch());
    await vi.waitFor(() => expect(toastTitles()).toContain('Fetched'));
    // The menu stayed open: its items come back once the operation ended.
    await vi.waitFor(() => expect(within(menu).getByTestId('codex-git-push')).toHaveProperty('disabled', false));
    fireEvent.click(within(menu).getByTestId('codex-git-push'));
    await vi.waitFor(() => expect(toastTitles()).toContain('Push failed'));
    expect(currentToasts().find((t) => t.title === 'Push failed')?.description).toBe(
      'could not read from remote repository',
    );
  });

  test.each([
    ['a folder that is not a repository', 'Not a Git repository'],
    ['git missing', 'Git not foundLet Agent install'],
  ])('%s shows its own row', async (name, text) => {
    const folder = tempFolder();
    try {
      const onInstallGit = vi.fn();
      if (name.startsWith('a folder')) gitShell();
      else
        new FakeShell().on('git_exec', () => {
          throw 'UNAVAILABLE: git is not installed or not on PATH';
        });
      render(<GitCard root={folder.root} onInstallGit={onInstallGit} />, { wrapper });
      await vi.waitFor(() => expect(screen.getByTestId('codex-env-git').textContent).toContain(text));
      if (name === 'git missing') {
        fireEvent.click(screen.getByTestId('codex-env-git'));
        expect(onInstallGit).toHaveBeenCalledTimes(1);
      }
    } finally {
      folder.remove();
    }
  });

  test("a commit without a git identity shows git's whole advice and leaves nothing staged", async () => {
    repo = tempRepo();
    const root = repo.root;
    // git as a user without an identity: no name or e-mail anywhere, and no guessing from the host.
    const env: Record<string, string | undefined> = {
      ...process.env,
      GIT_CONFIG_NOSYSTEM: '1',
      GIT_CONFIG_GLOBAL: '/dev/null',
    };
    for (const name of ['GIT_AUTHOR_NAME', 'GIT_AUTHOR_EMAIL', 'GIT_COMMITTER_NAME', 'GIT_COMMITTER_EMAIL', 'EMAIL'])
      delete env[name];
    Object.assign(env, { GIT_CONFIG_COUNT: '1', GIT_CONFIG_KEY_0: 'user.useConfigOnly', GIT_CONFIG_VALUE_0: 'true' });
    gitShell().on('git_exec', (args) => {
      const result = spawnSync('git', (args.args as string[]).map(String), {
        cwd: String(args.root),
        env,
        encoding: 'utf8',
      });
      return { stdout: result.stdout, stderr: result.stderr, exitCode: result.status ?? 128 };
    });
    repo.write('README.md', 'hello\nedited\n');
    repo.write('notes.md', 'new\n');
    repo.git('add', 'README.md');
    const stagedBefore = repo.git('diff', '--cached', '--name-only');
    render(<GitCard root={root} />, { wrapper });
    await vi.waitFor(() => expect(screen.getByTestId('codex-git-branch-label').textContent).toBe('main'));
    fireEvent.click(within(await openMenu()).getByTestId('codex-git-commit'));
    const dialog = screen.getByTestId('codex-git-commit-dialog');
    fireEvent.change(within(dialog).getByTestId('codex-git-commit-message'), { target: { value: 'Notes' } });
    fireEvent.click(within(dialog).getByTestId('codex-git-commit-submit'));
    await vi.waitFor(() => expect(toastTitles()).toContain('Commit failed'));
    const toast = currentToasts().find((t) => t.title === 'Commit failed');
    // The lines that say what to run are there, not only git's last words.
    expect(toast?.description).toMatch(/Please tell me who you are/);
    expect(toast?.description).toMatch(/git config --global user\.email "you@example\.com"/);
    expect(toast?.description).toMatch(/git config --global user\.name "Your Name"/);
    expect(toast?.description).not.toMatch(/^fatal:/m);
    // Nothing committed; the index is as it was before (README staged by the user, notes not).
    expect(repo.git('rev-list', '--count', 'HEAD').trim()).toBe('1');
    expect(repo.git('diff', '--cached', '--name-only')).toBe(stagedBefore);
    expect(repo.git('status', '--porcelain')).toBe('M  README.md\n?? notes.md\n');
  });
});
