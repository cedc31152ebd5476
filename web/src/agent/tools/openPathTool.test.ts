import { controlledComputer } from '../../../test/computerKit';
import { FakeShell } from '../../../test/fakeShell';
import type { ActionApprovalRequest, ApprovalScope } from '../approvals/actionApprovals';
import { makeKit, makeWorkspace, ScriptedModel, toolContextOf, type Kit } from '../testing/harness';
import { executeTool } from './dispatch';

function setup(roots = ['/w']) {
  const shell = new FakeShell().on('open_path', () => null).on('reveal_path', () => null);
  const kit = makeKit(new ScriptedModel([]), makeWorkspace(roots), { homeDir: async () => '/home/ada/' });
  const run = (args: Record<string, unknown>, sessionId = 's1') =>
    executeTool('open_path', args, toolContextOf(kit, sessionId, { availableTools: ['open_path'] }));
  const opened = () => shell.callsOf('open_path').map((c) => c.args.path);
  return { shell, kit, run, opened };
}

/** Answers every "open_file" question with the given choice; the questions asked. */
function answer(kit: Kit, choice: ApprovalScope | 'decline'): ActionApprovalRequest[] {
  const asked: ActionApprovalRequest[] = [];
  const actions = kit.services.approvals.actions;
  actions.queue.subscribe(() => {
    const current = actions.queue.snapshot();
    if (!current) return;
    asked.push(current.payload);
    if (choice === 'decline') actions.reject();
    else void actions.approve(choice);
  });
  return asked;
}

describe('open_path', () => {
  test.each([
    ['docs/a.pdf', '/w/docs/a.pdf'],
    ['/srv/b.png', '/srv/b.png'],
    ['~', '/home/ada'],
    ['~/notes/c.md', '/home/ada/notes/c.md'],
    ['~root/d.txt', '~root/d.txt'],
  ])('%s opens %s', async (given, path) => {
    const { kit, run, opened } = setup();
    const asked = answer(kit, 'once');
    const result = await run({ path: given });
    expect(opened()).toEqual([path]);
    expect(result).toEqual({
      ok: true,
      content: JSON.stringify({ opened: path, reveal: false }),
      meta: { path, reveal: false },
    });
    // "~" is the home folder itself, a folder: it asks like any other target without a known extension.
    expect(asked).toHaveLength(given === '~' ? 1 : 0);
  });

  test.each([false, true])(
    'while the page controls another computer, this computer opens its own file (reveal: %s)',
    async (reveal) => {
      const { shell, kit, run } = setup();
      kit.services.computer = controlledComputer();
      expect(await run({ path: 'docs/a.pdf', reveal })).toMatchObject({ ok: true, meta: { path: '/w/docs/a.pdf' } });
      expect(shell.calls.map((call) => [call.command, call.args.path])).toEqual([
        [reveal ? 'reveal_path' : 'open_path', '/w/docs/a.pdf'],
      ]);
    },
  );

  test('a missing "~user" target fails as the opener says', async () => {
    const { shell, run } = setup();
    shell.on('open_path', (args) => {
      throw `NOT_FOUND: no such file or directory: ${String(args.path)}`;
    });
    expect(await run({ path: '~root/d.txt' })).toMatchObject({
      ok: false,
      error: 'NOT_FOUND: no such file or directory: ~root/d.txt',
    });
  });

  test('a relative path in a multi-directory workspace is refused before anything opens', async () => {
    const { run, opened } = setup(['/a', '/b']);
    const result = await run({ path: 'x.pdf' });
    expect(result.ok).toBe(false);
    expect(opened()).toEqual([]);
  });

  test('reveal never asks and goes to the file manager', async () => {
    const { shell, kit, run, opened } = setup();
    const asked = answer(kit, 'decline');
    expect(await run({ path: 'run.sh', reveal: true })).toMatchObject({
      ok: true,
      meta: { path: '/w/run.sh', reveal: true },
    });
    expect(shell.callsOf('reveal_path').map((c) => c.args.path)).toEqual(['/w/run.sh']);
    expect(opened()).toEqual([]);
    expect(asked).toEqual([]);
  });

  test.each(['deploy.sh', 'Makefile', 'app.desktop', 'tool.jar'])(
    '%s asks first; declined, nothing opens',
    async (name) => {
      const { kit, run, opened } = setup();
      const asked = answer(kit, 'decline');
      const result = await run({ path: name });
      expect(result).toMatchObject({ ok: false, error: 'unauthorized', meta: { path: `/w/${name}`, reveal: false } });
      expect(opened()).toEqual([]);
      expect(asked).toHaveLength(1);
      const ext = name.includes('.') ? name.split('.').pop() : null;
      expect(asked[0]).toMatchObject({
        kind: 'open_file',
        title: `Open ${name}?`,
        consequence: "The desktop's default application for this file type opens it and may run it as a program.",
        detail: `/w/${name}\nType: ${ext ? `.${ext} file` : 'file without an extension'}`,
        confirmLabel: 'Open',
      });
    },
  );

  test('"this conversation" is not asked again in that conversation, but is in another', async () => {
    const { kit, run, opened } = setup();
    const asked = answer(kit, 'session');
    await run({ path: 'a.sh' });
    await run({ path: 'b.sh' });
    await run({ path: 'c.sh' }, 's2');
    expect(asked.map((a) => a.sessionId)).toEqual(['s1', 's2']);
    expect(opened()).toEqual(['/w/a.sh', '/w/b.sh', '/w/c.sh']);
  });

  test('"always" is not kept for this kind', async () => {
    const { kit, run } = setup();
    const asked = answer(kit, 'always');
    await run({ path: 'a.sh' });
    await run({ path: 'b.sh' }, 's2');
    expect(asked).toHaveLength(2);
    expect(kit.services.approvals.actions.alwaysKinds()).toEqual([]);
  });
});
