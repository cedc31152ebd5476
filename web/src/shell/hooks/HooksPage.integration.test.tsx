import { act, fireEvent, render, screen } from '@testing-library/react';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { HookEngineCore } from '../../agent/hooks/hookEngine';
import { registerHookHostMethods, setRemoteWaitingHooksSource } from '../../agent/hooks/hookRemote';
import { clearHooksFileCache } from '../../agent/hooks/hookFiles';
import { engineWithNotices, installHookRuntime } from '../../agent/hooks/hookRuntime';
import { HookTrust } from '../../agent/hooks/hookTrust';
import { HostMethodRegistry } from '../../remote/executor/hostMethods';
import { HooksPage } from './HooksPage';
import { loadHooksPage, trustWaiting } from './hooksPageModel';

const formFactor = vi.hoisted(() => ({ current: 'desktop' as 'desktop' | 'phone' }));
vi.mock('../../view/hooks/useFormFactor', () => ({
  useFormFactor: () => formFactor.current,
  useIsPhone: () => formFactor.current === 'phone',
}));

const mode = vi.hoisted(() => ({ remote: false }));
vi.mock('../../core/workspace/actions', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  isRemoteMode: () => mode.remote,
}));

// Real shells and a real test host: under a full parallel run a case takes seconds.
vi.setConfig({ testTimeout: 30_000 });
// The page over real hook files and real commands of the test host.

describe.skipIf(!cmdHostAvailable)(`Hooks page${cmdHostAvailable ? '' : ` (skipped: ${cmdHostSkipReason})`}`, () => {
  let host: CmdHost;
  let root: string;
  let core: HookEngineCore;
  let marker: string;

  beforeEach(() => {
    host = new CmdHost();
    host.attach();
    root = join(host.home, 'repo');
    marker = join(host.home, 'marker');
    mkdirSync(join(root, '.quorvik'), { recursive: true });
    writeFileSync(
      join(root, '.quorvik', 'hooks.json'),
      JSON.stringify({ hooks: { PreToolUse: [{ id: 'mark', name: 'Mark it', command: `echo ran >> ${marker}` }] } }),
    );
    clearHooksFileCache();
    let saved: unknown;
    const trust = new HookTrust({ load: async () => saved, save: async (d) => void (saved = d) });
    core = new HookEngineCore({ trust, os: 'linux' });
    installHookRuntime({
      core,
      trust,
      engine: engineWithNotices(core, trust, () => undefined),
      currentRoots: async () => [root],
    });
    formFactor.current = 'desktop';
    mode.remote = false;
  });
  afterEach(async () => {
    setRemoteWaitingHooksSource(null);
    installHookRuntime(null);
    await host.close();
  });

  const fire = () =>
    core.dispatchHooks({
      event: 'PreToolUse',
      matchValue: 'run_shell',
      ctx: { sessionId: 's', workspaceRoot: root },
      payload: {},
    });

  test('a repository’s hook waits behind the banner until "Trust and run"; then it runs', async () => {
    render(<HooksPage />);
    const banner = await screen.findByTestId('hooks-trust-banner');
    expect(banner.textContent).toContain('Mark it');
    expect(screen.getByText('Hooks')).toBeTruthy();
    await fire();
    expect(existsSync(marker)).toBe(false);

    fireEvent.click(screen.getByTestId('hooks-trust-button'));
    await vi.waitFor(() => expect(screen.queryByTestId('hooks-trust-banner')).toBeNull(), { timeout: 10_000 });
    await fire();
    expect(readFileSync(marker, 'utf8')).toBe('ran\n');
  });

  test('a toggle from the page writes the file and keeps the hook trusted', async () => {
    render(<HooksPage />);
    fireEvent.click(await screen.findByTestId('hooks-trust-button'));
    await vi.waitFor(() => expect(screen.queryByTestId('hooks-trust-banner')).toBeNull(), { timeout: 10_000 });
    const toggle = (await screen.findByLabelText('Disable')) as HTMLInputElement;
    await act(async () => {
      fireEvent.click(toggle);
    });
    await vi.waitFor(() =>
      expect(readFileSync(join(root, '.quorvik', 'hooks.json'), 'utf8')).toContain('"enabled": false'),
    );
    fireEvent.click(await screen.findByLabelText('Enable'));
    await vi.waitFor(() =>
      expect(readFileSync(join(root, '.quorvik', 'hooks.json'), 'utf8')).not.toContain('"enabled": false'),
    );
    clearHooksFileCache();
    await fire();
    expect(readFileSync(marker, 'utf8')).toBe('ran\n');
    expect(screen.queryByTestId('hooks-trust-banner')).toBeNull();
  });

  test('controlling another computer, the banner lists its waiting hooks with no way to trust them here', async () => {
    // The driven computer answers through its read-only procedure; this page is in remote mode.
    const executor = new HostMethodRegistry();
    registerHookHostMethods(executor);
    setRemoteWaitingHooksSource(async () =>
      executor.get('hooks.waiting')!.handler(undefined, { deviceId: 'd1', deviceName: 'Laptop' }),
    );
    mode.remote = true;
    render(<HooksPage />);
    const banner = await screen.findByTestId('hooks-trust-banner');
    expect(banner.textContent).toContain('1 hook on the computer you are controlling is new or changed');
    expect(banner.textContent).toContain('Mark it');
    expect(banner.textContent).toContain('Review them on that computer.');
    expect(screen.queryByTestId('hooks-trust-button')).toBeNull();

    // Nor can the page's model trust them from here.
    await expect(trustWaiting(await loadHooksPage())).rejects.toThrow(/trusted on that computer/);
    await fire();
    expect(existsSync(marker)).toBe(false);
  });

  test('a remote answer that is not a list is an error, entries of another shape are dropped', async () => {
    mode.remote = true;
    setRemoteWaitingHooksSource(async () => ({ waiting: [] }));
    await expect(loadHooksPage()).rejects.toThrow(/no list of waiting hooks/);
    setRemoteWaitingHooksSource(async () => [
      { event: 'PreToolUse', hook: { id: 'ok', command: 'true' } },
      { event: 'PreToolUse', hook: 'rm -rf /' },
      null,
    ]);
    expect((await loadHooksPage()).waiting.map((w) => w.hook.id)).toEqual(['ok']);
  });

  test('on a phone the page is titled "Automation"', async () => {
    formFactor.current = 'phone';
    render(<HooksPage />);
    expect(await screen.findByText('Automation')).toBeTruthy();
    expect(screen.queryByText('Hooks')).toBeNull();
  });
});
