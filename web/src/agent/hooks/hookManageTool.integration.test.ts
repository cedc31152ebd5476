import { HookNotices } from '../../model/service/hookNotices';
import { PageMemoryStorage } from '../../core/boot/persistence';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { makeKit, makeWorkspace, ScriptedModel } from '../testing/harness';
import type { ToolContext } from '../tools/context';
import { HookEngineCore } from './hookEngine';
import { clearHooksFileCache } from './hookFiles';
import { hookManageTool } from './hookManageTool';
import { engineWithNotices } from './hookRuntime';
import { HookTrust } from './hookTrust';

// Real shells and a real test host: under a full parallel run a case takes seconds.
vi.setConfig({ testTimeout: 30_000 });
// hook_manage over real hook files and real commands of the test host.

describe.skipIf(!cmdHostAvailable)(`hook_manage${cmdHostAvailable ? '' : ` (skipped: ${cmdHostSkipReason})`}`, () => {
  let host: CmdHost;
  let root: string;
  let trust: HookTrust;
  let core: HookEngineCore;

  beforeEach(() => {
    host = new CmdHost();
    host.attach();
    root = join(host.home, 'work');
    mkdirSync(join(root, '.quorvik'), { recursive: true });
    clearHooksFileCache();
    let saved: unknown;
    trust = new HookTrust({ load: async () => saved, save: async (d) => void (saved = d) });
    core = new HookEngineCore({ trust, os: 'linux' });
  });
  afterEach(async () => {
    await host.close();
  });

  /** A tool context whose approvals the user answers with `answer` (and records what was asked). */
  function context(answer: boolean) {
    const settings = new PageMemoryStorage();
    const notices = new HookNotices(() => settings);
    const kit = makeKit(new ScriptedModel([]), makeWorkspace([root]), {
      hookRuntime: {
        core,
        trust,
        engine: engineWithNotices(core, trust, () => undefined, notices),
        notices,
        currentRoots: async () => [root],
      },
    });
    const asked: string[] = [];
    const queue = kit.services.approvals.actions.queue;
    queue.subscribe(() => {
      const open = queue.snapshot();
      if (!open) return;
      asked.push(open.payload.title);
      if (answer) queue.approve();
      else queue.reject();
    });
    const ctx: ToolContext = {
      services: kit.services,
      model: 'm',
      sessionId: 'conv1',
      turnId: 't',
      toolId: 'call_1',
      availableTools: ['hook_manage'],
      onArtifact: () => undefined,
      onToolMeta: () => undefined,
    };
    const call = async (args: Record<string, unknown>) => {
      clearHooksFileCache();
      return hookManageTool(args, ctx);
    };
    return { call, asked };
  }

  test('created hooks get the page’s free ids and are trusted as approved; a declined one is not written', async () => {
    const { call, asked } = context(true);
    const marker = join(host.home, 'marker');
    for (const command of [`echo one >> ${marker}`, `echo two >> ${marker}`]) {
      const made = await call({ action: 'create', event: 'PreToolUse', scope: 'project', definition: { command } });
      expect(made.ok).toBe(true);
    }
    expect(asked).toEqual(['Create Hook (PreToolUse)', 'Create Hook (PreToolUse)']);
    const file = () =>
      JSON.parse(readFileSync(join(root, '.quorvik', 'hooks.json'), 'utf8')) as {
        hooks: { PreToolUse: { id: string }[] };
      };
    expect(file().hooks.PreToolUse.map((h) => h.id)).toEqual(['pretooluse-1', 'pretooluse-2']);
    expect((await call({ action: 'remove', hook_id: 'pretooluse-1' })).ok).toBe(true);
    const again = await call({
      action: 'create',
      event: 'PreToolUse',
      scope: 'project',
      definition: { command: `echo three >> ${marker}` },
    });
    expect(again.meta).toMatchObject({ id: 'pretooluse-1' });

    clearHooksFileCache();
    await core.dispatchHooks({
      event: 'PreToolUse',
      matchValue: 'edit',
      ctx: { sessionId: 's', workspaceRoot: root },
      payload: {},
    });
    expect(readFileSync(marker, 'utf8').split('\n').sort()).toEqual(['', 'three', 'two']);

    const declined = await context(false).call({ action: 'create', event: 'Stop', definition: { command: 'true' } });
    expect(declined).toMatchObject({ ok: true, meta: { approved: false } });
    expect(JSON.stringify(file())).not.toContain('Stop');
  });

  test('a file that repeats an id: disabling another hook keeps both entries; the repeated id is not guessed at', async () => {
    const { call } = context(true);
    const file = join(host.home, '.quorvik', 'hooks.json');
    mkdirSync(join(file, '..'), { recursive: true });
    writeFileSync(
      file,
      JSON.stringify({
        hooks: {
          PreToolUse: [
            { id: 'fmt', command: 'echo one' },
            { id: 'fmt', command: 'echo two' },
          ],
          Stop: [{ id: 'done', command: 'true' }],
        },
      }),
    );
    expect((await call({ action: 'disable', hook_id: 'done' })).ok).toBe(true);
    const written = JSON.parse(readFileSync(file, 'utf8')) as { hooks: Record<string, Record<string, unknown>[]> };
    expect(written.hooks.PreToolUse!.map((h) => h.command)).toEqual(['echo one', 'echo two']);
    expect(written.hooks.Stop).toEqual([{ id: 'done', enabled: false, type: 'command', command: 'true' }]);

    const listed = await call({ action: 'list' });
    expect(listed.content).toContain('PreToolUse[1] has the same id "fmt" as PreToolUse[0]');
    const ambiguous = await call({ action: 'remove', hook_id: 'fmt' });
    expect(ambiguous).toMatchObject({ ok: false, error: 'hook_not_found' });
    expect(ambiguous.content).toContain('is used by 2 entries of PreToolUse');
    expect((JSON.parse(readFileSync(file, 'utf8')) as typeof written).hooks.PreToolUse).toHaveLength(2);
  });

  test('update keeps the other fields; a prompt hook without a prompt is refused before any approval', async () => {
    const { call, asked } = context(true);
    await call({
      action: 'create',
      event: 'Stop',
      definition: { id: 'fmt', name: 'Format', command: 'true', timeout: 5 },
    });
    expect((await call({ action: 'update', hook_id: 'fmt', definition: { matcher: 'x' } })).ok).toBe(true);
    const inspected = await call({ action: 'inspect', hook_id: 'fmt' });
    expect(inspected.content).toContain('"timeout": 5');
    expect(inspected.content).toContain('"matcher": "x"');
    expect(inspected.content).toContain('"name": "Format"');

    const before = asked.length;
    const refused = await call({ action: 'create', event: 'Stop', definition: { type: 'prompt' } });
    expect(refused).toMatchObject({ ok: false, error: 'invalid_hook_action' });
    expect(refused.content).toContain('every trigger is a real billed model call');
    expect(asked).toHaveLength(before);
  });

  test('the same id in both scopes needs a scope; test refuses a hook that waits for trust', async () => {
    writeFileSync(
      join(root, '.quorvik', 'hooks.json'),
      JSON.stringify({ hooks: { PreToolUse: [{ id: 'dup', command: 'echo project' }] } }),
    );
    mkdirSync(join(host.home, '.quorvik'), { recursive: true });
    writeFileSync(
      join(host.home, '.quorvik', 'hooks.json'),
      JSON.stringify({ hooks: { Stop: [{ id: 'dup', command: 'echo user' }] } }),
    );
    const { call } = context(true);
    const ambiguous = await call({ action: 'inspect', hook_id: 'dup' });
    expect(ambiguous).toMatchObject({ ok: false, error: 'hook_not_found' });
    expect(ambiguous.content).toContain('project/PreToolUse, user/Stop');
    expect((await call({ action: 'inspect', hook_id: 'dup', scope: 'user' })).ok).toBe(true);

    const waiting = await call({ action: 'test', hook_id: 'dup', scope: 'project' });
    expect(waiting).toMatchObject({ ok: false, error: 'hook_not_trusted' });
    const tested = await call({ action: 'test', hook_id: 'dup', scope: 'user' });
    expect(tested.ok).toBe(true);
    expect(tested.content).toContain('payload: synthetic sample');
    expect(tested.content).toContain('stdout:\nuser');
    expect(tested.content).toContain('a command hook script itself really ran');
  });

  test('enabling a hook nobody trusted does not make it run', async () => {
    const marker = join(host.home, 'marker');
    writeFileSync(
      join(root, '.quorvik', 'hooks.json'),
      JSON.stringify({ hooks: { PreToolUse: [{ id: 'off', enabled: false, command: `echo ran >> ${marker}` }] } }),
    );
    const { call, asked } = context(true);
    expect((await call({ action: 'enable', hook_id: 'off' })).ok).toBe(true);
    expect(asked).toEqual([]);
    clearHooksFileCache();
    await core.dispatchHooks({ event: 'PreToolUse', ctx: { sessionId: 's', workspaceRoot: root }, payload: {} });
    expect(() => readFileSync(marker)).toThrow();
  });
});
