import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { gitShell, tempRepo, type TempRepo } from '../../../../test/gitShell';
import { todoProgressOf } from '../../turn/todoProgress';
import { EnvironmentCard, changeValue, sessionChangesByRoot, type EnvironmentCardProps } from './EnvironmentCard';
import type { GitStatusState } from './gitState';
import { parseGitStatus } from '../../../core/git/gitStatus';
import type { ReactNode } from 'react';
import { ServicesProvider } from '../../services/ServicesProvider';
import { viewServicesOver } from '../workspace/testing/panelFixtures';

/** The card reads the page's services (its commit-message model) from the provider. */
const wrapper = ({ children }: { children: ReactNode }) => (
  <ServicesProvider services={viewServicesOver()}>{children}</ServicesProvider>
);

vi.setConfig({ testTimeout: 20_000 });

let repo: TempRepo | undefined;
afterEach(() => {
  cleanup();
  repo?.remove();
  repo = undefined;
});

const git = (patch: Partial<GitStatusState>): GitStatusState => ({
  root: '/w',
  phase: 'ready',
  branches: [],
  updatedAt: 1,
  ...patch,
});

describe('the change value', () => {
  const dirty = parseGitStatus('## main\0 M a\0?? b\0');
  test.each([
    [
      'the session changed files',
      { count: 2, adds: 5, dels: 1 },
      git({ status: dirty }),
      { kind: 'session', adds: 5, dels: 1 },
    ],
    ['git still loading', undefined, git({ phase: 'loading' }), { kind: 'loading' }],
    [
      'git diff statistics',
      undefined,
      git({ status: dirty, diffstat: { adds: 3, dels: 0 } }),
      { kind: 'diffstat', adds: 3, dels: 0 },
    ],
    [
      'only untracked entries',
      undefined,
      git({ status: dirty, diffstat: { adds: 0, dels: 0 } }),
      { kind: 'uncommitted', count: 2 },
    ],
    ['a clean tree', { count: 0, adds: 0, dels: 0 }, git({ status: parseGitStatus('## main\0') }), { kind: 'none' }],
    ['not a repository', undefined, git({ phase: 'not_repo' }), { kind: 'none' }],
  ])('%s', (_name, session, state, value) => expect(changeValue(session, state)).toEqual(value));

  test('session files are grouped by the longest root that holds them, else the first root', () => {
    const groups = sessionChangesByRoot(
      ['/w/a', '/w/ab'],
      [
        { path: '/w/ab/x.ts', adds: 2, dels: 1, ready: true },
        { path: '/w/ab/y.ts', adds: 9, dels: 9, ready: false },
        { path: 'rel.ts', adds: 1, dels: 0, ready: true },
        { path: '/elsewhere/z.ts', adds: 4, dels: 0, ready: true },
      ],
    );
    expect(groups.get('/w/ab')).toEqual({ adds: 2, dels: 1, count: 2, first: '/w/ab/x.ts' });
    expect(groups.get('/w/a')).toEqual({ adds: 5, dels: 0, count: 2, first: 'rel.ts' });
  });
});

function props(patch: Partial<EnvironmentCardProps>): EnvironmentCardProps {
  return {
    roots: [],
    sessionFiles: [],
    onNewChat: vi.fn(),
    onOpenReview: vi.fn(),
    ...patch,
  };
}

describe('EnvironmentCard', () => {
  test('a repository with edits: uncommitted count, git card, and Review changes asks for the uncommitted scope', async () => {
    gitShell();
    repo = tempRepo();
    repo.write('new.txt', 'x\n');
    const onOpenReview = vi.fn();
    render(<EnvironmentCard {...props({ roots: [{ path: repo.root }], workspaceName: 'proj', onOpenReview })} />, {
      wrapper,
    });
    await vi.waitFor(() => expect(screen.getByTestId('codex-env-change-value').textContent).toBe('1 uncommitted'));
    expect(screen.getByTestId('codex-env-new-chat').getAttribute('aria-label')).toBe('New conversation in proj');
    await vi.waitFor(() => expect(screen.getByTestId('codex-git-branch-label').textContent).toBe('main'));
    fireEvent.click(screen.getByTestId('codex-env-changes'));
    expect(onOpenReview).toHaveBeenCalledWith({ scope: 'uncommitted' });
  });

  test('with session changes the row shows their lines and opens the session scope on the first file', async () => {
    gitShell();
    repo = tempRepo();
    const onOpenReview = vi.fn();
    render(
      <EnvironmentCard
        {...props({
          roots: [{ path: repo.root }],
          sessionFiles: [
            { path: 'src/a.ts', adds: 4, dels: 2, ready: true },
            { path: 'src/b.ts', adds: 1, dels: 0, ready: true },
          ],
          onOpenReview,
        })}
      />,
      { wrapper },
    );
    expect(screen.getByTestId('codex-env-change-value').textContent).toBe('+5 −2');
    fireEvent.click(screen.getByTestId('codex-env-changes'));
    expect(onOpenReview).toHaveBeenCalledWith({ scope: 'session', path: 'src/a.ts' });
  });

  test('several roots: the root with most session changes is chosen, and the request names it', () => {
    const onOpenReview = vi.fn();
    render(
      <EnvironmentCard
        {...props({
          roots: [{ path: '/w/one' }, { path: '/w/two', name: 'Two' }],
          sessionFiles: [{ path: '/w/two/x.ts', adds: 1, dels: 0, ready: true }],
          onOpenReview,
        })}
      />,
      { wrapper },
    );
    expect(screen.getByTestId('codex-env-card').getAttribute('data-multi-root')).toBe('true');
    expect(screen.getByTestId('codex-env-root-details').getAttribute('data-root')).toBe('/w/two');
    expect(screen.getByTestId('codex-env-folder').getAttribute('aria-label')).toBe('Switch folder, current: Two');
    const changes = screen.getByTestId('codex-env-changes');
    expect(changes.getAttribute('aria-label')).toBe('Review changes in Two');
    fireEvent.click(changes);
    expect(onOpenReview).toHaveBeenCalledWith({ root: '/w/two', scope: 'session', path: '/w/two/x.ts' });
  });

  test('the git menu opens a terminal at the root; the background row shows its detail and opens the terminal', async () => {
    gitShell();
    repo = tempRepo();
    const onOpenTerminal = vi.fn();
    const onOpen = vi.fn();
    render(
      <EnvironmentCard
        {...props({
          roots: [{ path: repo.root }],
          onOpenTerminal,
          summary: { artifacts: [], background: { commands: 2, monitors: 1, onOpen } },
        })}
      />,
      { wrapper },
    );
    const row = screen.getByTestId('codex-summary-background');
    expect(row.textContent).toContain('3');
    expect(row.textContent).toContain('2 commands · 1 monitors');
    fireEvent.click(row);
    expect(onOpen).toHaveBeenCalledTimes(1);
    const trigger = await screen.findByRole('button', { name: 'Git actions' });
    await vi.waitFor(() => expect(trigger).toHaveProperty('disabled', false));
    fireEvent.click(trigger);
    fireEvent.click(screen.getByTestId('codex-git-terminal'));
    expect(onOpenTerminal).toHaveBeenCalledWith(repo.root);
  });

  test('a plan of six items, one cancelled and two completed, shows 2/5 ×1 and a 40% bar', () => {
    const plan = todoProgressOf([
      { id: '1', content: 'one', status: 'completed' },
      { id: '2', content: 'two', status: 'completed' },
      { id: '3', content: 'three', status: 'in_progress' },
      { id: '4', content: 'four', status: 'pending' },
      { id: '5', content: 'five', status: 'pending' },
      { id: '6', content: 'six', status: 'cancelled' },
    ]);
    render(<EnvironmentCard {...props({ summary: { plan, artifacts: ['report.pdf', 'a.png', 'b.csv', 'c.md'] } })} />, {
      wrapper,
    });
    const section = screen.getByTestId('codex-plan');
    expect(within(section).getByTestId('codex-plan-count').textContent).toBe('2/5 ×1');
    expect(within(section).getByTestId('codex-plan-bar').getAttribute('data-percent')).toBe('40');
    expect(section.textContent).toContain('three');
    fireEvent.click(within(section).getByRole('button'));
    const statuses = within(screen.getByTestId('codex-plan-list'))
      .getAllByRole('listitem')
      .map((li) => li.getAttribute('data-status'));
    expect(statuses).toEqual(['completed', 'completed', 'in_progress', 'pending', 'pending', 'cancelled']);
    expect(screen.getByTestId('codex-summary-artifacts').textContent).toBe('Artifacts4report.pdf · a.png · b.csv');
  });
});
