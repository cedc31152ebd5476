import { FakeShell } from '../../../test/fakeShell';
import { remoteRootPicker, WorkspacePicker, type WorkspaceStore } from './actions';
import { activeComputerSwitch } from '../computer/activeComputer';
import { normalizeApprovalMode, normalizeSecurity, defaultSecurity } from './security';
import {
  busiestRootPath,
  cwdRequiredRejection,
  defaultWorkspaceName,
  displayPath,
  leadingCdDir,
  multiRootCwdProblem,
  relativePathRejection,
  rootOf,
  unsafeWorkspaceRoot,
  type Workspace,
} from './workspaces';

const ws = (...paths: string[]): Workspace => ({ id: 'w', roots: paths.map((path) => ({ path })) });

describe('workspace queries', () => {
  test('names, display paths and the busiest root', () => {
    expect(defaultWorkspaceName(['a', 'b', 'c', 'd', 'e'].map((n) => ({ path: `/x/${n}` })))).toBe('a + b + c + 2');
    const two = ws('/home/u/app', '/home/u/lib');
    expect(busiestRootPath(two, ['/home/u/lib/a', '/home/u/lib/b', '/home/u/app/c'])).toBe('/home/u/lib');
    expect(busiestRootPath(two, [])).toBe('/home/u/app');
    expect(displayPath(ws('/home/u/app'), '/home/u/app/src/a.ts')).toBe('src/a.ts');
    expect(displayPath(ws('/home/u/app'), '/home/u/app')).toBe('.');
    expect(displayPath(two, '/home/u/lib/x')).toBe('lib/x');
    expect(displayPath(two, '/home/u/lib-evil/x')).toBe('/home/u/lib-evil/x');
    expect(rootOf(ws('/a', '/a/b'), '/a/b/c')!.path).toBe('/a/b');
  });

  test('rejection texts list the roots', () => {
    const two: Workspace = { id: 'w', roots: [{ path: '/home/u/app' }, { path: '/home/u/lib', name: 'Library' }] };
    expect(relativePathRejection(two, ['a.ts'])).toBe(
      'This workspace has 2 directories, so a relative path has no single base — "a.ts" could be under any of them. Use an absolute path (one of these directories or a file inside):\n  /home/u/app\n  /home/u/lib  (Library)',
    );
    expect(cwdRequiredRejection(two, 'run_shell')).toMatch(
      /^This workspace has 2 directories, so run_shell needs an explicit absolute `cwd`\. Pick/,
    );
    expect(multiRootCwdProblem(two, 'run_shell', ' rel ')).toMatch(
      /^`cwd` must be an absolute path in this workspace, got "rel"\./,
    );
    expect(multiRootCwdProblem(two, 'run_shell', '/home/u/app')).toBeUndefined();
    expect(multiRootCwdProblem(ws('/a'), 'run_shell')).toBeUndefined();
  });

  test.each([
    ['cd /home/u/app && make', '/home/u/app'],
    ['  CD "/tmp/a b"; ls', '/tmp/a b'],
    ['cd /d C:\\work && dir', 'C:\\work'],
    ['cd rel && ls', undefined],
    ['ls && cd /x', undefined],
  ])('leadingCdDir(%s) is %s', (command, dir) => {
    expect(leadingCdDir(command)).toBe(dir);
  });

  test('unsafe roots are explained with the path', () => {
    expect(unsafeWorkspaceRoot('/home/u')).toBe(
      '/home/u is an entire home directory, which is too broad; pick a specific project directory inside it',
    );
    expect(unsafeWorkspaceRoot('/usr/share/x')).toBe(
      "/usr/share/x is a system directory and can't be a workspace (workspaces are the sandbox's writable roots)",
    );
    expect(unsafeWorkspaceRoot('/home/u/proj')).toBeUndefined();
  });
});

describe('security defaults', () => {
  test('older values are mapped and copies are fresh', () => {
    expect(['strict', 'sandbox', 'trusted', 'full', 'bogus'].map(normalizeApprovalMode)).toEqual([
      'ask',
      'ask',
      'auto',
      'full',
      'ask',
    ]);
    expect(
      normalizeSecurity({
        approvalMode: 'auto',
        sandbox: { mode: 'x', readScope: 'workspaceAndSystem', extraWritable: ['/t'] },
      }),
    ).toEqual({
      approvalMode: 'auto',
      sandbox: { mode: 'workspace', readScope: 'workspaceAndSystem', extraWritable: ['/t'], extraDeny: [] },
    });
    expect(defaultSecurity()).not.toBe(defaultSecurity());
  });
});

describe('workspace actions', () => {
  function store(workspaces: Workspace[] = []): WorkspaceStore & { created: unknown[] } {
    const created: unknown[] = [];
    return {
      created,
      loadWorkspacesDoc: async () => ({ workspaces, currentId: '' }),
      createWorkspace: async (roots, name) => {
        created.push([roots, name]);
        return { id: 'new', roots: [] };
      },
      setCurrentWorkspace: async () => undefined,
      replaceFirstRoot: async () => null,
    };
  }

  test('the default workspace is created on the first desktop launch only', async () => {
    new FakeShell()
      .on('platform_capabilities', () => ({ os: 'linux', family: 'desktop' }))
      .on('workspace_default_path', () => '/home/u/Quorvik');
    const first = store();
    expect(await new WorkspacePicker(first, activeComputerSwitch()).ensureDefaultWorkspaceOnLaunch()).toBe(true);
    expect(first.created).toEqual([['/home/u/Quorvik', 'Default']]);
    const second = store([ws('/home/u/Quorvik')]);
    expect(await new WorkspacePicker(second, activeComputerSwitch()).ensureDefaultWorkspaceOnLaunch()).toBe(false);
    expect(second.created).toEqual([]);
  });

  test('a second remote pick request answers the first with null', async () => {
    const first = remoteRootPicker.request({ title: 'a', confirmLabel: 'ok' });
    const second = remoteRootPicker.request({ title: 'b', confirmLabel: 'ok' });
    expect(await first).toBeNull();
    expect(remoteRootPicker.snapshot()?.title).toBe('b');
    remoteRootPicker.settle('/home/u/x');
    expect(await second).toBe('/home/u/x');
    expect(remoteRootPicker.snapshot()).toBeNull();
  });
});
