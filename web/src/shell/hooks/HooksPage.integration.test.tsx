import { act, fireEvent, render as renderBare, screen, within } from '@testing-library/react';
import type { ReactElement, ReactNode } from 'react';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { HookEngineCore } from '../../agent/hooks/hookEngine';
import { registerHookHostMethods } from '../../agent/hooks/hookRemote';
import { activeComputerSwitch, remoteComputer, type ActiveComputerSwitch } from '../../core/computer/activeComputer';
import { localNative, type NativeInvoker, type RemoteLink } from '../../core/host/callNative';
import { clearHooksFileCache } from '../../agent/hooks/hookFiles';
import { engineWithNotices, type HookRuntime } from '../../agent/hooks/hookRuntime';
import { ServicesProvider } from '../../view/services/ServicesProvider';
import { viewServicesOver } from '../../view/workbench/workspace/testing/panelFixtures';
import { HookTrust } from '../../agent/hooks/hookTrust';
import { currentToasts } from '../../core/toast';
import { HookNotices } from '../../model/service/hookNotices';
import { PageMemoryStorage } from '../../core/boot/persistence';
import { useUiStore } from '../../view/hooks/useUiStore';
import { remoteSettingsView } from '../../remote/controller/remoteSettingsView';
import { HostMethodRegistry } from '../../remote/executor/hostMethods';
import { registerSettingsHostMethods } from '../../remote/executor/settingsHostMethods';
import { HooksPage } from './HooksPage';
import { loadHooksPage, trustWaiting } from './hooksPageModel';

const formFactor = vi.hoisted(() => ({ current: 'desktop' as 'desktop' | 'phone' }));
vi.mock('../../view/hooks/useFormFactor', () => ({
  useFormFactor: () => formFactor.current,
  useIsPhone: () => formFactor.current === 'phone',
}));

const RELAY: RemoteLink = {
  ready: () => true,
  wait: async () => undefined,
  supports: () => true,
  pushBudget: () => ({ rate: 1, burst: 1, maxFrameBytes: 1 }),
};

/**
 * The computer the page works on becomes the laptop, whose waiting hooks `hooksWaiting` answers.
 * The laptop's native commands are the test host's (its files are the ones on disk here), each one
 * recorded in `laptopCalls`.
 */
const laptopCalls: { command: string; args: Record<string, unknown> }[] = [];
function control(computer: ActiveComputerSwitch, hooksWaiting: () => Promise<unknown>) {
  const native: NativeInvoker = (command, args = {}) => {
    laptopCalls.push({ command, args });
    return localNative(command, args);
  };
  computer.use(remoteComputer({ id: 'd1', name: 'Laptop' }, RELAY, { hooksWaiting, native }));
  return computer.current();
}

// Real shells and a real test host: under a full parallel run a case takes seconds.
vi.setConfig({ testTimeout: 30_000 });
// The page over real hook files and real commands of the test host.

describe.skipIf(!cmdHostAvailable)(`Hooks page${cmdHostAvailable ? '' : ` (skipped: ${cmdHostSkipReason})`}`, () => {
  let host: CmdHost;
  let root: string;
  let core: HookEngineCore;
  let runtime: HookRuntime;
  let computer: ActiveComputerSwitch;

  /** Renders inside the page's services, whose hook runtime and active computer are this test's. */
  const render = (ui: ReactElement) => {
    const services = viewServicesOver(undefined, { hooks: runtime, computer });
    return renderBare(ui, {
      wrapper: ({ children }: { children: ReactNode }) => (
        <ServicesProvider services={services}>{children}</ServicesProvider>
      ),
    });
  };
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
    const settings = new PageMemoryStorage();
    const notices = new HookNotices(() => settings);
    runtime = {
      core,
      trust,
      engine: engineWithNotices(core, trust, () => undefined, notices),
      notices,
      currentRoots: async () => [root],
    };
    computer = activeComputerSwitch();
    laptopCalls.length = 0;
    formFactor.current = 'desktop';
  });
  afterEach(async () => {
    remoteSettingsView.clear();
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

  test('a pull that only removes a trusted hook shows the change notice; "Got it" clears it and the marker', async () => {
    render(<HooksPage />);
    fireEvent.click(await screen.findByTestId('hooks-trust-button'));
    await vi.waitFor(() => expect(screen.queryByTestId('hooks-trust-banner')).toBeNull(), { timeout: 10_000 });
    expect(screen.queryByTestId('hooks-change-banner')).toBeNull();

    writeFileSync(join(root, '.quorvik', 'hooks.json'), '{ "hooks": {} }\n');
    fireEvent.click(screen.getByTestId('hooks-refresh'));
    expect((await screen.findByTestId('hooks-change-banner')).textContent).toContain('hooks.json changed');
    expect(screen.queryByTestId('hooks-trust-banner')).toBeNull();
    expect(runtime.notices.changedRoots()).toContain(root);

    fireEvent.click(screen.getByTestId('hooks-change-ack'));
    await vi.waitFor(() => expect(screen.queryByTestId('hooks-change-banner')).toBeNull());
    expect(runtime.notices.changedRoots()).not.toContain(root);
    fireEvent.click(screen.getByTestId('hooks-refresh'));
    await screen.findByText('No hooks yet');
    expect(screen.queryByTestId('hooks-change-banner')).toBeNull();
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

  test('a row’s menu holds its actions; its switch item writes the file and turns into the other one', async () => {
    render(<HooksPage />);
    fireEvent.click(await screen.findByTestId('hooks-trust-button'));
    await vi.waitFor(() => expect(screen.queryByTestId('hooks-trust-banner')).toBeNull(), { timeout: 10_000 });
    const menu = await screen.findByTestId('hook-menu-project-PreToolUse-mark');
    expect(menu.getAttribute('aria-label')).toBe('More actions for Mark it');
    expect(screen.queryByRole('menuitem')).toBeNull();
    fireEvent.click(menu);
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual([
      'Dry-run test',
      'Edit',
      'Disable',
      'Delete',
    ]);
    await act(async () => {
      fireEvent.click(screen.getByRole('menuitem', { name: 'Disable' }));
    });
    expect(screen.queryByRole('menuitem')).toBeNull();
    await vi.waitFor(() =>
      expect(readFileSync(join(root, '.quorvik', 'hooks.json'), 'utf8')).toContain('"enabled": false'),
    );
    await vi.waitFor(() => expect((screen.getByLabelText('Enable') as HTMLInputElement).checked).toBe(false));
    fireEvent.click(menu);
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual([
      'Dry-run test',
      'Edit',
      'Enable',
      'Delete',
    ]);
  });

  test('controlling another computer, the banner lists its waiting hooks with no way to trust them here', async () => {
    // The driven computer answers through its read-only procedure; this page is in remote mode.
    const executor = new HostMethodRegistry();
    registerHookHostMethods(executor, runtime);
    const hooks = control(computer, async () =>
      executor.get('hooks.waiting')!.handler(undefined, { deviceId: 'd1', deviceName: 'Laptop' }),
    );
    render(<HooksPage />);
    const banner = await screen.findByTestId('hooks-trust-banner');
    expect(banner.textContent).toContain('1 hook on the computer you are controlling is new or changed');
    expect(banner.textContent).toContain('Mark it');
    expect(banner.textContent).toContain('Review them on that computer.');
    expect(screen.queryByTestId('hooks-trust-button')).toBeNull();
    // The page read the laptop's own files: its user file and the workspace's.
    expect(
      laptopCalls
        .filter((c) => c.command === 'hooks_read')
        .map((c) => c.args.source)
        .sort(),
    ).toEqual(['project', 'user']);
    // Its files raise no change notice here, where nothing could mark them seen.
    expect(runtime.notices.changedRoots()).not.toContain(root);
    expect(screen.queryByTestId('hooks-change-banner')).toBeNull();

    // Nor can the page's model trust them from here.
    await expect(trustWaiting(runtime, await loadHooksPage(runtime, hooks))).rejects.toThrow(
      /trusted on that computer/,
    );
    // A turn of this computer runs its hooks from this computer's files, not the laptop's.
    const before = laptopCalls.length;
    await fire();
    expect(existsSync(marker)).toBe(false);
    expect(laptopCalls.length).toBe(before);
  });

  test('a remote answer that is not a list is an error, entries of another shape are dropped', async () => {
    const notAList = control(computer, async () => ({ waiting: [] }));
    await expect(loadHooksPage(runtime, notAList)).rejects.toThrow(/no list of waiting hooks/);
    const mixed = control(computer, async () => [
      { event: 'PreToolUse', hook: { id: 'ok', command: 'true' } },
      { event: 'PreToolUse', hook: 'rm -rf /' },
      null,
    ]);
    expect((await loadHooksPage(runtime, mixed)).waiting.map((w) => w.hook.id)).toEqual(['ok']);
  });

  test('on a phone the page is titled "Automation"', async () => {
    formFactor.current = 'phone';
    render(<HooksPage />);
    expect(await screen.findByText('Automation')).toBeTruthy();
    expect(screen.queryByText('Hooks')).toBeNull();
  });
  // --- The editor, over the real files. -----------------------------------------------------

  const userFile = () => join(host.home, '.quorvik', 'hooks.json');
  const projectFile = () => join(root, '.quorvik', 'hooks.json');
  const readJson = (path: string) =>
    JSON.parse(readFileSync(path, 'utf8')) as { hooks: Record<string, Record<string, unknown>[]> };
  const ids = (path: string, event: string) => (readJson(path).hooks[event] ?? []).map((h) => h.id);

  async function saveEditor() {
    await act(async () => {
      fireEvent.click(screen.getByTestId('hook-editor-save'));
    });
  }

  async function newCommandHook(command: string) {
    fireEvent.click(await screen.findByTestId('hooks-new'));
    const editor = await screen.findByTestId('hook-editor');
    fireEvent.change(within(editor).getByTestId('hook-editor-command'), { target: { value: command } });
    await saveEditor();
    await vi.waitFor(() => expect(screen.queryByTestId('hook-editor')).toBeNull(), { timeout: 10_000 });
  }

  test('New Hook → a starter template → save writes the user file and opens the hook', async () => {
    rmSync(projectFile());
    render(<HooksPage />);
    await screen.findByTestId('hooks-empty');
    expect(screen.getByText('Starter templates')).toBeTruthy();
    fireEvent.click(screen.getByTestId('hook-template-confirmShell'));

    const editor = await screen.findByTestId('hook-editor');
    expect(within(editor).getByRole('heading').textContent).toBe('New Hook');
    expect((within(editor).getByTestId('hook-editor-name') as HTMLInputElement).value).toBe(
      'Confirm each shell command',
    );
    await saveEditor();

    await vi.waitFor(() => expect(existsSync(userFile())).toBe(true), { timeout: 10_000 });
    // The reason keeps its placeholder for the engine to fill.
    expect(readJson(userFile()).hooks).toEqual({
      PreToolUse: [
        {
          id: 'pretooluse-1',
          name: 'Confirm each shell command',
          type: 'builtin',
          matcher: 'run_shell',
          action: 'ask',
          params: { reason: 'About to run: {{tool_input.command}}' },
        },
      ],
    });
    const detail = await screen.findByTestId('hook-detail', {}, { timeout: 10_000 });
    expect(detail.textContent).toContain('Confirm each shell command');
    expect(detail.textContent).toContain('Not triggered since launch.');

    // Written from the page, it runs: the engine asks as the template says.
    clearHooksFileCache();
    const outcome = await core.dispatchHooks({
      event: 'PreToolUse',
      matchValue: 'run_shell',
      toolInput: { command: 'ls' },
      ctx: { sessionId: 's', workspaceRoot: root },
      payload: { tool_name: 'run_shell', tool_input: { command: 'ls' } },
    });
    expect(outcome?.permission).toBe('ask');
  });

  test('ids: two new hooks on PreToolUse, delete the first after confirming, the next reuses its id', async () => {
    rmSync(projectFile());
    render(<HooksPage />);
    await newCommandHook('echo one');
    await newCommandHook('echo two');
    expect(ids(userFile(), 'PreToolUse')).toEqual(['pretooluse-1', 'pretooluse-2']);

    // The last saved hook is open; open the first instead, then delete it from its row.
    expect((await screen.findByTestId('hook-detail')).textContent).toContain('pretooluse-2');
    const row = screen.getByTestId('hook-row-user-PreToolUse-pretooluse-1');
    fireEvent.click(within(row).getByRole('button', { name: 'pretooluse-1' }));
    await vi.waitFor(() => expect(screen.getByTestId('hook-detail').textContent).toContain('pretooluse-1'));
    fireEvent.click(within(row).getByTestId('hook-menu-user-PreToolUse-pretooluse-1'));
    fireEvent.click(within(row).getByRole('menuitem', { name: 'Delete' }));
    const confirm = await screen.findByTestId('hook-delete-confirm');
    expect(confirm.textContent).toContain('Delete hook "pretooluse-1"?');
    expect(confirm.textContent).toContain('This removes the entry (PreToolUse) from the local configuration.');
    await act(async () => {
      fireEvent.click(screen.getByTestId('hook-delete-confirm-confirm'));
    });
    await vi.waitFor(() => expect(ids(userFile(), 'PreToolUse')).toEqual(['pretooluse-2']), { timeout: 10_000 });
    // The open detail of the deleted hook closed with it.
    expect(screen.queryByTestId('hook-detail')).toBeNull();

    await vi.waitFor(() => expect(screen.queryByTestId('hook-row-user-PreToolUse-pretooluse-1')).toBeNull());
    await newCommandHook('echo three');
    expect(ids(userFile(), 'PreToolUse')).toEqual(['pretooluse-2', 'pretooluse-1']);
  });

  test('two entries sharing an id: both survive a toggle of another hook, and each row toggles its own', async () => {
    rmSync(projectFile());
    mkdirSync(join(userFile(), '..'), { recursive: true });
    writeFileSync(
      userFile(),
      JSON.stringify({
        hooks: {
          PreToolUse: [
            { id: 'fmt', command: 'echo one', team: 'a' },
            { id: 'fmt', command: 'echo two' },
          ],
          Stop: [{ id: 'done', command: 'true' }],
        },
      }),
    );
    const commands = () => (readJson(userFile()).hooks.PreToolUse ?? []).map((h) => [h.command, h.enabled ?? true]);
    const toggle = async (key: string, label: 'Disable' | 'Enable') => {
      fireEvent.click(await screen.findByTestId(`hook-menu-${key}`));
      await act(async () => {
        fireEvent.click(screen.getByRole('menuitem', { name: label }));
      });
    };
    render(<HooksPage />);
    await toggle('user-Stop-done', 'Disable');
    await vi.waitFor(() =>
      expect(readJson(userFile()).hooks.Stop).toEqual([
        { id: 'done', enabled: false, type: 'command', command: 'true' },
      ]),
    );
    expect(commands()).toEqual([
      ['echo one', true],
      ['echo two', true],
    ]);
    // The untouched entries keep their text, keys the app does not know included.
    expect(readJson(userFile()).hooks.PreToolUse![0]).toEqual({ id: 'fmt', command: 'echo one', team: 'a' });

    // The file is read with a warning that names both entries.
    expect((await screen.findByText(/PreToolUse\[1\] has the same id "fmt" as PreToolUse\[0\]/)).textContent).toContain(
      userFile(),
    );

    await toggle('user-PreToolUse-fmt~2', 'Disable');
    await vi.waitFor(() =>
      expect(commands()).toEqual([
        ['echo one', true],
        ['echo two', false],
      ]),
    );
  });

  test('a form that fails its checks shows the first problem and writes nothing', async () => {
    rmSync(projectFile());
    render(<HooksPage />);
    fireEvent.click(await screen.findByTestId('hooks-new'));
    const editor = await screen.findByTestId('hook-editor');
    fireEvent.change(within(editor).getByTestId('hook-editor-matcher'), { target: { value: '(' } });
    await saveEditor();
    expect(screen.getByTestId('hook-editor-problem').textContent).toBe(
      "The script command can't be empty (fill in the generic command or the Windows command)",
    );
    fireEvent.change(within(editor).getByTestId('hook-editor-command'), { target: { value: 'true' } });
    await saveEditor();
    expect(screen.getByTestId('hook-editor-problem').textContent).toMatch(
      /^matcher is not a valid regular expression: ./,
    );
    expect(existsSync(userFile())).toBe(false);
  });

  test('editing a project hook onto another event keeps its id, its trust and no change banner', async () => {
    render(<HooksPage />);
    fireEvent.click(await screen.findByTestId('hooks-trust-button'));
    await vi.waitFor(() => expect(screen.queryByTestId('hooks-trust-banner')).toBeNull(), { timeout: 10_000 });

    fireEvent.click(await screen.findByTestId('hook-menu-project-PreToolUse-mark'));
    fireEvent.click(screen.getByTestId('hook-edit-project-PreToolUse-mark'));
    const editor = await screen.findByTestId('hook-editor');
    expect(within(editor).getByRole('heading').textContent).toBe('Edit hook "Mark it"');
    expect(within(editor).getByTestId('hook-editor-source-fixed').textContent).toBe(
      "Project (source can't be changed)",
    );
    fireEvent.change(within(editor).getByTestId('hook-editor-event'), { target: { value: 'PostToolUse' } });
    await saveEditor();

    await vi.waitFor(() => expect(ids(projectFile(), 'PostToolUse')).toEqual(['mark']), { timeout: 10_000 });
    expect('PreToolUse' in readJson(projectFile()).hooks).toBe(false);
    await screen.findByTestId('hook-row-project-PostToolUse-mark');
    expect(screen.queryByTestId('hooks-trust-banner')).toBeNull();

    clearHooksFileCache();
    await core.dispatchHooks({
      event: 'PostToolUse',
      matchValue: 'run_shell',
      ctx: { sessionId: 's', workspaceRoot: root },
      payload: {},
    });
    expect(readFileSync(marker, 'utf8')).toBe('ran\n');
  });

  test('controlling another computer, the master switch changes that computer’s setting', async () => {
    let theirs = true;
    const sent: unknown[] = [];
    let refuse = false;
    const executor = new HostMethodRegistry();
    registerSettingsHostMethods(executor, {
      document: () => ({ v: 1, selection: {}, prefs: { hooksEnabled: theirs } }),
      ops: {
        setHooksEnabled: (value: boolean) => {
          sent.push(value);
          if (refuse) throw new Error('refused over there');
          theirs = value;
        },
      },
      notify: () => undefined,
    });
    await remoteSettingsView.install(async (method, args) =>
      executor.get(method)!.handler(args, { deviceId: 'd1', deviceName: 'Laptop' }),
    );
    control(computer, async () => []);
    const localBefore = useUiStore.getState().hooksEnabled;
    render(<HooksPage />);

    const toggle = (await screen.findByTestId('hooks-master-switch')) as HTMLInputElement;
    expect(toggle.checked).toBe(true);
    await act(async () => {
      fireEvent.click(toggle);
    });
    await vi.waitFor(() => expect(screen.getByText('Hooks are disabled globally')).toBeTruthy());
    expect(sent).toEqual([false]);
    expect(useUiStore.getState().hooksEnabled).toBe(localBefore);

    refuse = true;
    await act(async () => {
      fireEvent.click(screen.getByTestId('hooks-master-switch'));
    });
    await vi.waitFor(() =>
      expect(currentToasts().some((t) => t.tone === 'danger' && t.title.includes('refused over there'))).toBe(true),
    );
    expect((screen.getByTestId('hooks-master-switch') as HTMLInputElement).checked).toBe(false);
  });
  test('hooks off globally: the rules stay listed and editable, and a dry run uses the sample and really runs', async () => {
    const before = useUiStore.getState().hooksEnabled;
    useUiStore.getState().setHooksEnabled(false);
    try {
      const seen = join(host.home, 'payload.json');
      writeFileSync(
        projectFile(),
        JSON.stringify({ hooks: { PreToolUse: [{ id: 'peek', name: 'Peek', command: `cat > ${seen}` }] } }),
      );
      render(<HooksPage />);
      expect(
        await screen.findByText(
          'Hooks are disabled globally — none of the rules below will run. Turn the master switch on to resume.',
        ),
      ).toBeTruthy();
      const row = await screen.findByTestId('hook-row-project-PreToolUse-peek');

      // Nothing of this kind fired in this launch: the synthetic sample goes to the real command.
      fireEvent.click(within(row).getByTestId('hook-menu-project-PreToolUse-peek'));
      fireEvent.click(within(row).getByRole('menuitem', { name: 'Dry-run test' }));
      await vi.waitFor(() => expect(row.textContent).toContain('Dry-run result (payload: synthetic sample):'), {
        timeout: 10_000,
      });
      expect(row.textContent).toContain('Observed · exit 0');
      expect(JSON.parse(readFileSync(seen, 'utf8'))).toMatchObject({
        hook_event_name: 'PreToolUse',
        session_id: 'test-session',
        tool_name: 'run_shell',
        tool_input: { command: 'echo hello', cwd: '.' },
      });

      fireEvent.click(within(row).getByTestId('hook-menu-project-PreToolUse-peek'));
      fireEvent.click(within(row).getByRole('menuitem', { name: 'Edit' }));
      const editor = await screen.findByTestId('hook-editor');
      fireEvent.change(within(editor).getByTestId('hook-editor-name'), { target: { value: 'Peek at input' } });
      await saveEditor();
      await vi.waitFor(() => expect(readJson(projectFile()).hooks.PreToolUse![0]!.name).toBe('Peek at input'), {
        timeout: 10_000,
      });
    } finally {
      useUiStore.getState().setHooksEnabled(before !== false);
    }
  });
});
