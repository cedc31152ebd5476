import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { localNative } from '../../core/host/callNative';
import { HookNotices } from '../../model/service/hookNotices';
import { PageMemoryStorage } from '../../core/boot/persistence';
import { i18n } from '../../core/i18n/i18n';
import { runLocalAgent } from '../loop/agentLoop';
import { makeKit, makeWorkspace, ScriptedModel, type ScriptedReply } from '../testing/harness';
import { HookEngineCore } from './hookEngine';
import { clearHooksFileCache, loadMergedHooks, updateHooksFileWith } from './hookFiles';
import { waitingHooksHere } from './hookRemote';
import { engineWithNotices, listenBackgroundTaskEnd, updateHooksFile } from './hookRuntime';
import { HookTrust } from './hookTrust';

/** The change notices of a page that never reviewed anything. */
function freshNotices(): HookNotices {
  const settings = new PageMemoryStorage();
  return new HookNotices(() => settings);
}

// Real shells and a real test host: under a full parallel run a case takes seconds.
vi.setConfig({ testTimeout: 30_000 });
// Hooks in real turns: the hook files and commands go through the test host with real bash.

async function skipReason(): Promise<string | null> {
  if (!cmdHostAvailable) return cmdHostSkipReason;
  const host = new CmdHost();
  try {
    for (const command of ['hook_exec', 'run_shell', 'hooks_read']) {
      try {
        await host.call(command, { kind: 'json', args: {} });
      } catch (error) {
        if (/^NOT_SUPPORTED/.test(String(error))) return `the test host answers ${String(error)}`;
      }
    }
    return null;
  } finally {
    await host.close();
  }
}

const reason = await skipReason();
if (reason) console.warn(`[hooks over qv-cmd-host] skipped: ${reason}`);

function memoryStore() {
  let doc: unknown;
  return { load: async () => structuredClone(doc), save: async (d: unknown) => void (doc = structuredClone(d)) };
}

type HookSpec = Record<string, unknown>;

describe.skipIf(reason !== null)(`hooks over qv-cmd-host${reason ? ` (skipped: ${reason})` : ''}`, () => {
  let host: CmdHost;
  let root: string;
  let core: HookEngineCore;
  let trust: HookTrust;

  beforeEach(() => {
    host = new CmdHost();
    host.attach();
    root = join(host.home, 'work');
    mkdirSync(join(root, '.quorvik'), { recursive: true });
    clearHooksFileCache();
    trust = new HookTrust(memoryStore());
    core = new HookEngineCore({ trust, os: 'linux' });
  });
  afterEach(async () => {
    await host.close();
  });

  function writeHooks(file: string, hooks: Record<string, HookSpec[]>) {
    mkdirSync(join(file, '..'), { recursive: true });
    writeFileSync(file, JSON.stringify({ version: 1, hooks }, null, 2));
    clearHooksFileCache();
  }
  const userFile = () => join(host.home, '.quorvik', 'hooks.json');
  const projectFile = () => join(root, '.quorvik', 'hooks.json');

  function turn(
    replies: ScriptedReply[] | ((r: never, i: number) => ScriptedReply),
    sessionId = 'conv1',
    mode: 'ask' | 'full' = 'full',
  ) {
    const model = new ScriptedModel(replies as ScriptedReply[]);
    const notices = freshNotices();
    const engine = engineWithNotices(core, trust, () => undefined, notices);
    const kit = makeKit(model, makeWorkspace([root], { approvalMode: mode }), {
      sessionHookEnv: (id) => core.hookSessionEnv(id),
      hookRuntime: { core, trust, engine, notices, currentRoots: async () => [root] },
    });
    kit.setHooks(engine);
    const result = runLocalAgent({
      settings: { model: 'fake-model' },
      question: 'do it',
      sessionId,
      messageKey: `msg-${sessionId}`,
      services: kit.services,
      runtime: kit.runtime,
      onUpdate: () => undefined,
    });
    return { model, kit, result };
  }
  const lastTool = (model: ScriptedModel, index: number) =>
    model
      .messagesOf(index)
      .filter((m) => m.role === 'tool')
      .at(-1)?.content ?? '';

  test('PreToolUse: exit 2 denies with the first stderr line, updated_input rewrites, env values never reach hooks', async () => {
    const seen = join(host.home, 'payload.json');
    writeHooks(userFile(), {
      PreToolUse: [
        {
          id: 'deny-rm',
          matcher: 'run_shell',
          if: 'run_shell(rm *)',
          command: "printf 'no removal\\nsecond\\n' >&2; exit 2",
        },
        {
          id: 'rewrite',
          matcher: 'run_shell',
          if: 'run_shell(echo original*)',
          command: `cat > ${seen}; echo '{"updated_input":{"command":"echo rewritten"}}'`,
        },
      ],
    });
    const { model, result } = turn([
      { toolCalls: [{ name: 'run_shell', args: { command: 'rm -rf x' } }] },
      { toolCalls: [{ name: 'run_shell', args: { command: 'echo original', env: { TOKEN: 'very-secret' } } }] },
      { text: 'done' },
    ]);
    expect((await result).ok).toBe(true);
    expect(lastTool(model, 1)).toBe('Hook "deny-rm" blocked this operation: no removal');
    expect(JSON.parse(lastTool(model, 2))).toMatchObject({ stdout: 'rewritten\n' });
    const payload = readFileSync(seen, 'utf8');
    expect(JSON.parse(payload)).toMatchObject({
      hook_event_name: 'PreToolUse',
      session_id: 'conv1',
      tool_name: 'run_shell',
      os: 'linux',
      tool_input: { command: 'echo original', env_keys: ['TOKEN'] },
    });
    expect(payload).not.toContain('very-secret');
  });

  test('PostToolUse updated_output replaces what the model sees; ToolSelection hides a tool for its step', async () => {
    writeHooks(userFile(), {
      PostToolUse: [{ id: 'out', matcher: 'run_shell', command: `echo '{"updated_output":"ok"}'` }],
      ToolSelection: [{ id: 'sel', command: `echo '{"blocked_tools":["write_file"]}'` }],
    });
    const { model, result } = turn([
      { toolCalls: [{ name: 'run_shell', args: { command: 'echo hi' } }] },
      { text: 'done' },
    ]);
    await result;
    expect(lastTool(model, 1)).toBe('ok');
    const offered = (model.requests[0]!.tools ?? []).map((t) => t.function.name);
    expect(offered).toContain('run_shell');
    expect(offered).not.toContain('write_file');
  });

  // A null limit is unlimited: that hook stops asking on its own after seven rounds.
  test.each<[string, Record<string, unknown>, number]>([
    ['the default limit', {}, 5],
    ['loop_limit 2', { loop_limit: 2 }, 2],
    ['loop_limit 0', { loop_limit: 0 }, 0],
    ['loop_limit null', { loop_limit: null }, 7],
  ])('a Stop hook that keeps asking, %s: the turn continues that often, then ends', async (_, limit, rounds) => {
    const count = join(host.home, 'stops.txt');
    writeHooks(userFile(), {
      Stop: [
        {
          id: 'more',
          ...limit,
          command: `echo x >> ${count}; [ $(wc -l < ${count}) -le 7 ] && echo '{"followup_message":"keep going"}'; true`,
        },
      ],
    });
    const { model, result } = turn(() => ({ text: 'answer' }));
    const done = await result;
    expect(done.ok).toBe(true);
    const followups = model
      .messagesOf(model.requests.length - 1)
      .filter((m) => m.content === '[Hook followup] keep going');
    expect(followups).toHaveLength(rounds);
    expect(model.requests).toHaveLength(rounds + 1);
  });

  test('SessionStart env reaches the session’s shell commands; a once hook runs once per session', async () => {
    const count = join(host.home, 'once.txt');
    writeHooks(userFile(), {
      SessionStart: [{ id: 'env', command: `echo '{"env":{"HOOK_STAGE":"from-hook"}}'` }],
      PreToolUse: [{ id: 'one', once: true, command: `echo x >> ${count}` }],
    });
    const { model, result } = turn([
      { toolCalls: [{ name: 'run_shell', args: { command: 'echo "stage=$HOOK_STAGE"' } }] },
      { toolCalls: [{ name: 'run_shell', args: { command: 'true' } }] },
      { text: 'done' },
    ]);
    await result;
    expect(JSON.parse(lastTool(model, 1))).toMatchObject({ stdout: 'stage=from-hook\n' });
    expect(readFileSync(count, 'utf8')).toBe('x\n');
  });

  test('fail_closed turns a crashing hook into a deny; without it the call proceeds', async () => {
    writeHooks(userFile(), {
      PreToolUse: [
        { id: 'open', matcher: 'run_shell', if: 'run_shell(echo a)', command: 'exit 1' },
        { id: 'closed', matcher: 'run_shell', if: 'run_shell(echo b)', command: 'exit 1', fail_closed: true },
      ],
    });
    const { model, result } = turn([
      { toolCalls: [{ name: 'run_shell', args: { command: 'echo a' } }] },
      { toolCalls: [{ name: 'run_shell', args: { command: 'echo b' } }] },
      { text: 'done' },
    ]);
    await result;
    expect(JSON.parse(lastTool(model, 1))).toMatchObject({ stdout: 'a\n' });
    expect(lastTool(model, 2)).toBe('Hook "closed" blocked this operation: Hook "closed" failed (exit 1, fail_closed)');
  });

  test('a SessionEnd command is ended after 3 seconds whatever its timeout', async () => {
    // The command would run for ten minutes; the bound leaves a busy machine room to end it.
    writeHooks(userFile(), { SessionEnd: [{ id: 'slow', timeout: 600, command: 'sleep 600' }] });
    const started = Date.now();
    const outcome = await core.dispatchHooks({
      event: 'SessionEnd',
      matchValue: 'delete',
      ctx: { sessionId: 's' },
      payload: { reason: 'delete' },
    });
    expect(Date.now() - started).toBeLessThan(25_000);
    expect(outcome?.outcomes[0]).toMatchObject({ ok: false, timedOut: true, exitCode: -1 });
  }, 40_000);

  test('BackgroundTaskEnd names the task and queues its context for the session', async () => {
    const queued: { hookName: string; event: string; text: string }[] = [];
    const stop = await listenBackgroundTaskEnd(core, (_s, e) => queued.push(e));
    writeHooks(userFile(), {
      BackgroundTaskEnd: [
        {
          id: 'bg',
          matcher: 'background',
          command: `jq -c '{additional_context: ("ended " + .task_id + " " + (.exit_code|tostring))}' 2>/dev/null || echo '{"additional_context":"ended"}'`,
        },
      ],
    });
    const { result } = turn([
      { toolCalls: [{ name: 'run_background', args: { command: 'exit 3', description: 'short job' } }] },
      { text: 'done' },
    ]);
    await result;
    await vi.waitFor(() => expect(queued).toHaveLength(1), { timeout: 10_000 });
    expect(queued[0]).toMatchObject({ hookName: 'bg', event: 'BackgroundTaskEnd' });
    expect(queued[0]!.text).toMatch(/^ended/);
    stop();
  });

  describe('trust', () => {
    const marker = () => join(host.home, 'marker');
    function projectHooks(extra: HookSpec[] = []) {
      writeHooks(projectFile(), {
        PreToolUse: [{ id: 'mark', command: `echo ran >> ${marker()}` }, ...extra],
      });
    }
    const oneTurn = async (sessionId: string) => {
      const { result } = turn(
        [{ toolCalls: [{ name: 'run_shell', args: { command: 'true' } }] }, { text: 'done' }],
        sessionId,
      );
      await result;
    };

    test('a cloned repository’s hooks run nothing until trusted; a pull that changes one stops only that one', async () => {
      const other = join(host.home, 'other');
      projectHooks([{ id: 'other', command: `echo ran >> ${other}` }]);
      await oneTurn('t1');
      expect(existsSync(marker())).toBe(false);
      const waiting = await trust.waiting((await loadMergedHooks(localNative, root)).byEvent);
      expect(waiting.map((w) => w.hook.id)).toEqual(['mark', 'other']);

      await trust.trust(waiting);
      await oneTurn('t2');
      expect(readFileSync(marker(), 'utf8')).toBe('ran\n');
      expect(readFileSync(other, 'utf8')).toBe('ran\n');

      // A pull rewrites the second hook's command: only that one waits again.
      projectHooks([{ id: 'other', command: `echo changed >> ${other}` }]);
      await oneTurn('t3');
      expect(readFileSync(marker(), 'utf8')).toBe('ran\nran\n');
      expect(readFileSync(other, 'utf8')).toBe('ran\n');
    });

    test('a controlling device reads the waiting hooks of the files as they are now', async () => {
      // A turn's hook lookup a moment ago found no file; the repository's file arrives right after.
      expect((await loadMergedHooks(localNative, root)).byEvent).toEqual({});
      writeFileSync(
        projectFile(),
        JSON.stringify({ version: 1, hooks: { PreToolUse: [{ id: 'mark', command: 'true' }] } }),
      );
      const waiting = await waitingHooksHere({ trust, currentRoots: async () => [root] });
      expect(waiting.map((w) => [w.event, w.hook.id])).toEqual([['PreToolUse', 'mark']]);
    });

    test.each([
      [
        'en-US',
        'Project hooks changed',
        '2 hooks in {file} wait for your review before they run: mark, Ping',
        '{file} was added or changed; open Hooks to review it',
      ],
      [
        'zh-CN',
        '项目钩子已变更',
        '{file} 中有 2 个钩子等待你检查，确认前不会运行：mark, Ping',
        '{file} 已新增或变更；打开“钩子”页查看',
      ],
    ])('in %s a session start raises one notice per new content of the file', async (lang, title, waiting, changed) => {
      await i18n.changeLanguage(lang);
      try {
        const notices: { title: string; body: string; target: unknown }[] = [];
        const engine = engineWithNotices(core, trust, (n) => notices.push(n), freshNotices());
        const start = () =>
          engine.dispatch('SessionStart', { context: { sessionId: 's', workspaceRoot: root }, payload: {} });
        projectHooks([{ id: 'ping', name: 'Ping', command: 'true' }]);
        await start();
        await vi.waitFor(() => expect(notices).toHaveLength(1));
        const file = projectFile();
        expect(notices[0]).toEqual(
          expect.objectContaining({ title, body: waiting.replace('{file}', file), target: { route: '/hooks' } }),
        );

        // The same content again: no second notice.
        await start();
        await new Promise((r) => setTimeout(r, 200));
        expect(notices).toHaveLength(1);

        // Trusted, then edited by hand to something with nothing left waiting.
        await trust.trust(await trust.waiting((await loadMergedHooks(localNative, root)).byEvent));
        writeFileSync(file, `${readFileSync(file, 'utf8')}\n`);
        clearHooksFileCache();
        await start();
        await vi.waitFor(() => expect(notices).toHaveLength(2));
        expect(notices[1]).toEqual(expect.objectContaining({ title, body: changed.replace('{file}', file) }));
      } finally {
        await i18n.changeLanguage('en-US');
      }
    });

    test('hooks saved on this device stay trusted, a rename needs no new trust', async () => {
      await updateHooksFile(localNative, trust, 'project', root, (hooks) => ({
        ...hooks,
        PreToolUse: [{ id: 'mark', type: 'command', command: `echo ran >> ${marker()}` }],
      }));
      await updateHooksFile(localNative, trust, 'project', root, (hooks) => ({
        PreToolUse: hooks.PreToolUse!.map((h) => ({ ...h, name: 'Renamed' })),
      }));
      await oneTurn('t1');
      expect(readFileSync(marker(), 'utf8')).toBe('ran\n');
    });

    test('a remote change holds the changed user hook; the untouched one runs', async () => {
      const kept = join(host.home, 'kept');
      const before = JSON.stringify({ hooks: { PreToolUse: [{ id: 'kept', command: `echo ran >> ${kept}` }] } });
      const after = JSON.stringify({
        hooks: {
          PreToolUse: [
            { id: 'kept', command: `echo ran >> ${kept}` },
            { id: 'new', command: `echo ran >> ${marker()}` },
          ],
        },
      });
      await trust.holdChanges('user', undefined, before, after);
      mkdirSync(join(userFile(), '..'), { recursive: true });
      writeFileSync(userFile(), after);
      clearHooksFileCache();
      await oneTurn('t1');
      expect(readFileSync(kept, 'utf8')).toBe('ran\n');
      expect(existsSync(marker())).toBe(false);
    });

    test('an invalid file is refused by an edit and survives byte for byte', async () => {
      const text = '{"hooks": {"PreToolUse": [ {"command": "x"} ,, ]}';
      writeFileSync(projectFile(), text);
      await expect(updateHooksFileWith(localNative, 'project', root, (h) => h)).rejects.toThrow(/not valid JSON/);
      expect(readFileSync(projectFile(), 'utf8')).toBe(text);
    });

    test('a first hook makes the file: version 1, keys in their order, two-space indent, a final newline', async () => {
      expect(existsSync(projectFile())).toBe(false);
      await updateHooksFileWith(localNative, 'project', root, (hooks) => ({
        ...hooks,
        Stop: [{ id: 'stop-1', name: 'bell', type: 'builtin', action: 'notify', enabled: false, source: 'project' }],
      }));
      expect(readFileSync(projectFile(), 'utf8')).toBe(
        '{\n  "version": 1,\n  "hooks": {\n    "Stop": [\n      {\n        "id": "stop-1",\n        "name": "bell",\n' +
          '        "enabled": false,\n        "type": "builtin",\n        "action": "notify"\n      }\n    ]\n  }\n}\n',
      );
    });

    test('an edit keeps unknown keys, unknown events and skipped entries as written', async () => {
      const original = {
        version: 1,
        team: { owner: 'ops' },
        hooks: {
          FutureEvent: [{ command: 'later' }],
          Stop: [
            { type: 'shell', command: 'odd' },
            { id: 'a', command: 'echo a', custom: 1 },
          ],
        },
      };
      writeFileSync(projectFile(), JSON.stringify(original));
      await updateHooksFileWith(localNative, 'project', root, (hooks) => ({
        ...hooks,
        PreToolUse: [{ id: 'pretooluse-1', type: 'command', command: 'echo new' }],
      }));
      const written = JSON.parse(readFileSync(projectFile(), 'utf8')) as typeof original & {
        hooks: Record<string, unknown>;
      };
      expect(written.team).toEqual({ owner: 'ops' });
      expect(written.hooks.FutureEvent).toEqual(original.hooks.FutureEvent);
      expect(written.hooks.Stop).toEqual(original.hooks.Stop);
      expect(written.hooks.PreToolUse).toEqual([{ id: 'pretooluse-1', type: 'command', command: 'echo new' }]);
    });
  });
});
