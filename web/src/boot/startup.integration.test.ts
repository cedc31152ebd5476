/**
 * The page's real entry and main module against the test host and the fake service: every boot
 * step runs with the wired seams, the settings storage exists before any store asks for it, the
 * first launch creates the default workspace and the screens get the real runtime.
 */
import { startFakeService, type FakeService } from '../../../tests/fakes/service/server.mjs';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../test/cmdHost';
import { installInternals } from '../core/shell/testing/internals';

// Work the page leaves for idle time (the markdown renderer's warm-up passes, the highlighter)
// would still be rendering when the test's environment is torn down; none of it is checked here.
vi.mock('../core/page/runWhenIdle', () => ({ runWhenIdle: () => undefined }));

if (!cmdHostAvailable) console.warn(`start-up test skipped: ${cmdHostSkipReason}`);

describe.skipIf(!cmdHostAvailable)('the page start', () => {
  let fake: FakeService;
  let host: CmdHost;

  afterEach(async () => {
    await host?.close();
    await fake?.close();
  });

  test('boots: default workspace, chat runtime and approvals for the screens, sign-in route, storage installed before the stores', async () => {
    fake = await startFakeService({ users: [{ email: 'user@example.com', password: 'secret', uid: 42 }] });
    host = new CmdHost(['--service-origin', fake.url]);
    const commands: string[] = [];
    installInternals('cmd-host', 'main', (command, body) => {
      commands.push(command);
      return host.call(command, body);
    });
    document.body.innerHTML = '<div id="root"></div>';
    // jsdom has no scrolling; the router restores scroll positions on every navigation.
    window.scrollTo = (() => undefined) as typeof window.scrollTo;
    const errors: string[] = [];
    const spy = vi
      .spyOn(console, 'error')
      .mockImplementation((...args: unknown[]) => void errors.push(args.map(String).join(' ')));
    try {
      await import('../entry');
      await vi.waitFor(() => expect((window as unknown as Record<string, unknown>).__QUORVIK_BOOTED__).toBe(true), {
        timeout: 20_000,
      });
      const { appServices } = await import('../main');
      expect(appServices().shell.chat.ready).toBe(true);
      expect(appServices().shell.approvals.current()).toBe(appServices().screenApprovals.local);
      await vi.waitFor(
        async () => expect((await appServices().workspaceActions.loadWorkspacesDoc()).workspaces).toHaveLength(1),
        {
          timeout: 20_000,
        },
      );
      expect(commands).toContain('workspace_default_path');
      // Nobody is signed in on a fresh home: the account wiring sends the page to the sign-in route.
      const { getRouter } = await import('../shell/router');
      await vi.waitFor(() => expect(getRouter().state.location.pathname).toBe('/login'), { timeout: 20_000 });
      // A store created before the entry installed the settings storage would keep the browser's for good.
      expect(errors.filter((e) => e.startsWith('[persist]'))).toEqual([]);
    } finally {
      spy.mockRestore();
      // Later renders go to a detached tree, so the page's document observers stay quiet after the test.
      document.getElementById('root')?.remove();
    }
  }, 60_000);
});
