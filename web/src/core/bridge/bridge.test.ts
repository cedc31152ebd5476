import { FakeShell } from '../../../test/fakeShell';
import { activeComputerSwitch, LOCAL_COMPUTER, remoteComputer } from '../computer/activeComputer';
import { localNative, type RemoteLink } from '../host/callNative';
import { parseNativeError } from '../host/nativeError';
import * as bridge from './bridge';

const RELAY: RemoteLink = {
  ready: () => true,
  wait: async () => undefined,
  supports: () => true,
  pushBudget: () => ({ rate: 1, burst: 1, maxFrameBytes: 1 }),
};

describe('on the web host', () => {
  test.each([
    ['ptyWrite', () => bridge.ptyWrite('r', 'x'), 'the terminal panel'],
    ['scanSkillDir', () => bridge.scanSkillDir('/x'), 'scanning local folders'],
  ])('%s is refused as NOT_SUPPORTED', async (_name, call, feature) => {
    const error = await call().catch((e: unknown) => e);
    expect((error as Error).message).toBe(`NOT_SUPPORTED: ${feature} requires the desktop app`);
    expect(parseNativeError(error).code).toBe('NOT_SUPPORTED');
  });

  test('fallback answers instead of refusals where the table says so', async () => {
    expect(await bridge.workspaceFileSize('/a')).toBe(0);
    expect(await bridge.fileExists('/a')).toBe(false);
    expect(await bridge.listShellTasks()).toEqual([]);
    expect(await bridge.defaultWorkspacePath()).toBe('web://download');
    expect(
      await bridge
        .lspCommands(
          () => ['f'],
          () => localNative,
        )
        .diagnostics('/w', '/w/a.ts'),
    ).toEqual(bridge.DEFAULT_DIAGNOSTICS);
  });

  test('skills live in browser storage keyed by skill and file', async () => {
    await bridge.writeSkillFile('pdf', 'SKILL.md', '# pdf');
    await bridge.writeSkillFile('pdf', 'references/api.md', 'r');
    await bridge.writeSkillFile('pdf', 'references/notes.txt', 'n');
    await bridge.writeSkillFile('docx', 'SKILL.md', '# docx');
    expect(await bridge.listSkillIds()).toEqual(['docx', 'pdf']);
    expect(await bridge.listSkillReferences('pdf')).toEqual(['api']);
    expect(await bridge.readSkillFile('pdf', 'SKILL.md')).toBe('# pdf');
    expect(await bridge.trashSkillDir('pdf')).toBeNull();
    expect(await bridge.listSkillIds()).toEqual(['docx']);
  });
});

describe('inside the application', () => {
  test('reads resolve against the root; pseudo roots are refused', async () => {
    const shell = new FakeShell().on('workspace_read_text', (args) => ({ text: args.path }));
    await bridge.workspaceReadText('/home/u/proj', 'src/a.ts');
    expect(shell.callsOf('workspace_read_text')[0]!.args).toEqual({ path: '/home/u/proj/src/a.ts', maxBytes: 200000 });
    await expect(bridge.workspaceReadText('web-fs:docs', 'a')).rejects.toThrow(
      'NOT_SUPPORTED: reading workspace files',
    );
    await expect(bridge.workspaceWriteText('/home/u/proj', '/etc/passwd', 'x')).rejects.toThrow('OUTSIDE_WORKSPACE');
  });

  test('machine information is shared for a minute per workspace, and each caller gets its own tools list', async () => {
    let now = 0;
    const shell = new FakeShell().on('machine_info', () => ({ os: 'linux', tools: ['git'] }));
    const machine = new bridge.MachineInfoCache(() => now);
    const a = await machine.get('/w');
    const b = await machine.get('/w');
    expect(shell.callsOf('machine_info')).toHaveLength(1);
    a.tools.push('mutated');
    expect(b.tools).toEqual(['git']);
    now = 61_000;
    await machine.get('/w');
    expect(shell.callsOf('machine_info')).toHaveLength(2);
  });

  test('an answer older than a minute is given at once while a fresh one is asked for', async () => {
    let now = 0;
    let answers = 0;
    let fail = false;
    const gate: { open?: () => void } = {};
    const shell = new FakeShell().on('machine_info', async () => {
      answers += 1;
      const n = answers;
      if (n > 1) await new Promise<void>((resolve) => (gate.open = resolve));
      if (fail) throw 'INTERNAL: probe';
      return { os: 'linux', tools: [`git ${n}`] };
    });
    const machine = new bridge.MachineInfoCache(() => now);
    expect((await machine.get('/w')).tools).toEqual(['git 1']);
    now = 61_000;
    // The older answer, without waiting for the refresh it started; a second caller starts none.
    expect((await machine.get('/w')).tools).toEqual(['git 1']);
    expect((await machine.get('/w')).tools).toEqual(['git 1']);
    expect(shell.callsOf('machine_info')).toHaveLength(2);
    gate.open!();
    await vi.waitFor(async () => expect((await machine.get('/w')).tools).toEqual(['git 2']));
    expect(shell.callsOf('machine_info')).toHaveLength(2);
    // A refresh that fails keeps the answer it had, and the next call tries again.
    now = 130_000;
    fail = true;
    expect((await machine.get('/w')).tools).toEqual(['git 2']);
    gate.open!();
    await vi.waitFor(() => expect(shell.callsOf('machine_info')).toHaveLength(3));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect((await machine.get('/w')).tools).toEqual(['git 2']);
    await vi.waitFor(() => expect(shell.callsOf('machine_info')).toHaveLength(4));
    fail = false;
    gate.open!();
    await vi.waitFor(async () => expect((await machine.get('/w')).tools).toEqual(['git 4']));
  });

  test('a failed machine_info call is not cached', async () => {
    let fail = true;
    const shell = new FakeShell().on('machine_info', () => {
      if (fail) throw 'INTERNAL: x';
      return { tools: [] };
    });
    const machine = new bridge.MachineInfoCache();
    await expect(machine.get('/w')).rejects.toBe('INTERNAL: x');
    fail = false;
    await machine.get('/w');
    expect(shell.callsOf('machine_info')).toHaveLength(2);
  });

  test("the active computer's facts: this computer's cache here, the controlled computer's own there", async () => {
    const shell = new FakeShell().on('machine_info', () => ({ os: 'here', tools: [] }));
    const here = new bridge.MachineInfoCache();
    const computer = activeComputerSwitch();
    const facts = bridge.activeMachineFacts(computer, here);
    expect((await facts.get('/w')).os).toBe('here');
    const desk = vi.fn(async () => ({ os: 'desk', tools: [] }));
    computer.use(remoteComputer({ id: 'desk', name: 'Desk' }, RELAY, { native: desk }));
    expect((await facts.get('/w')).os).toBe('desk');
    expect((await facts.get('/w')).os).toBe('desk');
    expect(desk).toHaveBeenCalledTimes(1);
    const laptop = vi.fn(async () => ({ os: 'laptop', tools: [] }));
    computer.use(remoteComputer({ id: 'laptop', name: 'Laptop' }, RELAY, { native: laptop }));
    expect((await facts.get('/w')).os).toBe('laptop');
    computer.use(LOCAL_COMPUTER);
    expect((await facts.get('/w')).os).toBe('here');
    // The agent's own cache was never given another computer's answer.
    expect((await here.get('/w')).os).toBe('here');
    expect(shell.callsOf('machine_info')).toHaveLength(1);
  });

  test("a controlled computer's file is not revealed and nothing is sent; baseline usage stays local", async () => {
    const shell = new FakeShell().on('baseline_usage', () => 5).on('reveal_path', () => null);
    const remote = vi.fn(async () => null);
    const there = remoteComputer({ id: 'box', name: 'Box' }, RELAY, { native: remote }).files;
    await expect(bridge.revealInFinder(there, '/a')).rejects.toThrow("Can't open it this way in remote mode");
    expect(await bridge.baselineUsage()).toBe(5);
    expect(remote).not.toHaveBeenCalled();
    expect(shell.callsOf('reveal_path')).toHaveLength(0);
    // A file of this computer (a poster saved here) is shown here, not asked of the controlled one.
    await bridge.revealInFinder(LOCAL_COMPUTER.files, '/saved.png');
    expect(shell.callsOf('reveal_path').map((c) => c.args)).toEqual([{ path: '/saved.png' }]);
    expect(remote).not.toHaveBeenCalled();
  });

  test('language-server calls carry the trusted list only when there is one, read at each call', async () => {
    const shell = new FakeShell().on('lsp_servers', () => []);
    let trusted: string[] | undefined;
    const lsp = bridge.lspCommands(
      () => trusted,
      () => localNative,
    );
    await lsp.servers('/w');
    expect(shell.callsOf('lsp_servers')[0]!.args).toEqual({ workspace: '/w' });
    trusted = ['rust-analyzer'];
    await lsp.servers('/w/');
    expect(shell.callsOf('lsp_servers')[1]!.args).toEqual({ workspace: '/w', trusted: ['rust-analyzer'] });
  });

  test("the settings' language-server listing follows the active computer; the agent's stays here", async () => {
    const shell = new FakeShell().on('lsp_servers', () => [{ name: 'here' }]);
    const remote = vi.fn(async () => [{ name: 'there' }]);
    const computer = activeComputerSwitch();
    const screen = bridge.lspCommands(
      () => ['f'],
      () => computer.current().native,
    );
    const agent = bridge.lspCommands(
      () => ['f'],
      () => localNative,
    );
    expect(await screen.servers('/w')).toEqual([{ name: 'here' }]);
    computer.use(remoteComputer({ id: 'box', name: 'Box' }, RELAY, { native: remote }));
    expect(await screen.servers('/w/')).toEqual([{ name: 'there' }]);
    expect(remote.mock.calls).toEqual([['lsp_servers', { workspace: '/w', trusted: ['f'] }]]);
    expect(await agent.servers('/w')).toEqual([{ name: 'here' }]);
    expect(shell.callsOf('lsp_servers')).toHaveLength(2);
  });

  test('an lsp status subscription removed before it was made is removed when it arrives', async () => {
    const shell = new FakeShell();
    const seen: unknown[] = [];
    const off = bridge.onLspStatus((p) => seen.push(p));
    off();
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    shell.emit('lsp-server-status', { name: 'x' });
    expect(seen).toEqual([]);
  });

  test('browse probe: unsupported errors count as present, others give their reason', async () => {
    let error = 'Command fs_browse_dirs not found';
    new FakeShell().on('fs_browse_dirs', () => {
      throw error;
    });
    expect(await bridge.dirMissingReason('/x')).toBeNull();
    error = '  NOT_FOUND: /x does not exist ';
    expect(await bridge.dirMissingReason('/x')).toBe('NOT_FOUND: /x does not exist');
    error = '';
    expect(await bridge.dirMissingReason('/x')).toBe('The probe gave no reason');
    expect(await bridge.dirExists('/x')).toBe(false);
  });
});
