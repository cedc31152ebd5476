import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { makeKit, makeWorkspace, ScriptedModel, type ScriptedReply } from '../testing/harness';
import { grepTool } from '../tools/searchTools';
import type { ToolContext } from '../tools/context';
import { runLocalAgent } from './agentLoop';

// Whole turns against the real native commands of the test host, in a temporary workspace.

const FILE_COMMANDS = [
  'workspace_read_lines',
  'workspace_grep',
  'workspace_edit_text',
  'workspace_read_text',
  'tool_output_write_snapshot',
];
const SHELL_COMMANDS = ['run_shell', 'shell_policy'];

async function skipReason(commands: string[]): Promise<string | null> {
  if (!cmdHostAvailable) return cmdHostSkipReason;
  const host = new CmdHost();
  try {
    for (const command of commands) {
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

const reason = await skipReason(FILE_COMMANDS);
const shellReason = reason ?? (await skipReason(SHELL_COMMANDS));
if (reason) console.warn(`[agent loop over qv-cmd-host] skipped: ${reason}`);
else if (shellReason) console.warn(`[agent loop over qv-cmd-host] shell turn skipped: ${shellReason}`);

describe.skipIf(reason !== null)(`agent loop over qv-cmd-host${reason ? ` (skipped: ${reason})` : ''}`, () => {
  let host: CmdHost;
  let root: string;

  beforeEach(() => {
    host = new CmdHost();
    host.attach();
    root = join(host.home, 'work');
    mkdirSync(root, { recursive: true });
  });
  afterEach(async () => {
    await host.close();
  });

  function run(model: ScriptedModel, security: Parameters<typeof makeWorkspace>[1] = {}, extra = {}) {
    const kit = makeKit(model, makeWorkspace([root], security), extra);
    const drafts: string[] = [];
    const result = runLocalAgent({
      settings: { model: 'fake-model' },
      question: 'fix the greeting',
      sessionId: 'conv1',
      messageKey: 'msg1',
      services: kit.services,
      runtime: kit.runtime,
      onUpdate: (draft) => drafts.push(draft.content),
    });
    return { kit, drafts, result };
  }

  test.skipIf(shellReason !== null)(
    'reads, greps, edits and runs a command in one turn, streaming its draft',
    async () => {
      writeFileSync(join(root, 'greet.txt'), 'hello wrld\nneedle here\n');
      const model = new ScriptedModel([
        {
          text: 'Looking first.',
          toolCalls: [
            { name: 'read_file', args: { path: 'greet.txt' } },
            { name: 'grep', args: { pattern: 'needle' } },
          ],
          usage: { prompt_tokens: 100, completion_tokens: 10, total_tokens: 110, credits: 1 },
        },
        {
          toolCalls: [{ name: 'edit', args: { path: 'greet.txt', old_string: 'wrld', new_string: 'world' } }],
          usage: { prompt_tokens: 200, completion_tokens: 5, total_tokens: 205, credits: 2 },
        },
        {
          toolCalls: [{ name: 'run_shell', args: { command: 'cat greet.txt' } }],
          usage: { prompt_tokens: 300, completion_tokens: 5, total_tokens: 305, credits: 3 },
        },
        {
          text: 'Fixed the greeting.',
          usage: { prompt_tokens: 400, completion_tokens: 8, total_tokens: 408, credits: 4 },
        },
      ]);
      const { kit, drafts, result } = run(model);
      const done = await result;
      expect(done.ok).toBe(true);
      expect(readFileSync(join(root, 'greet.txt'), 'utf8')).toBe('hello world\nneedle here\n');
      const tools = done.draft.process.agentTools ?? [];
      expect(tools.map((t) => [t.name, t.status])).toEqual([
        ['read_file', 'done'],
        ['grep', 'done'],
        ['edit', 'done'],
        ['run_shell', 'done'],
      ]);
      // The read and the grep are parallel-safe and went out in one batch of the first step.
      expect(tools.filter((t) => t.step === 1)).toHaveLength(2);
      const toolMessages = model
        .messagesOf(1)
        .filter((m) => m.role === 'tool')
        .map((m) => m.content ?? '');
      expect(toolMessages[0]).toContain('hello wrld');
      expect(toolMessages[1]).toMatch(/^1 matches across 1 files/);
      const shell = JSON.parse(model.messagesOf(3).at(-1)!.content!) as {
        stdout: string;
        exitCode: number;
        phase: string;
      };
      expect(shell).toMatchObject({ stdout: 'hello world\nneedle here\n', exitCode: 0, phase: 'done' });
      expect(done.draft.content).toContain('<tool_use id="call_1" name="read_file" arg="greet.txt"/>');
      expect(done.draft.content.trim().endsWith('Fixed the greeting.')).toBe(true);
      expect(drafts.length).toBeGreaterThan(5);
      expect(drafts.some((d) => d.includes('Looking first.') && !d.includes('Fixed'))).toBe(true);
      expect(done.draft.usage).toMatchObject({
        prompt_tokens: 1000,
        completion_tokens: 28,
        total_tokens: 1028,
        credits: 10,
        calls: 4,
        usage_source: 'local',
      });
      expect(kit.baselines).toEqual([{ conversationId: 'conv1', root, path: 'greet.txt', messageId: 'msg1' }]);
    },
  );

  // The native search cuts very long lines, so the size is reached with many short matching lines
  // and fine-tuned with the length of the last one.
  async function grepContentLength(lines: number, lastLength: number): Promise<number> {
    const body = Array.from({ length: lines }, (_, i) => `needle ${String(i).padStart(4, '0')} ${'y'.repeat(78)}`).join(
      '\n',
    );
    writeFileSync(join(root, 'big.txt'), `${body}\nneedle ${'x'.repeat(lastLength - 7)}\n`);
    const model = new ScriptedModel([]);
    const kit = makeKit(model, makeWorkspace([root]));
    const context: ToolContext = {
      services: kit.services,
      model: 'm',
      sessionId: 'conv1',
      turnId: 't',
      availableTools: ['grep'],
      onArtifact: () => undefined,
      onToolMeta: () => undefined,
    };
    const result = await grepTool({ pattern: 'needle' }, context);
    return result.content.length;
  }

  test.each([
    [28000, false],
    [28001, true],
  ])(
    'a grep result of %i characters is spilled: %s; the model reads the spilled file back',
    async (target, spilled) => {
      const base = await grepContentLength(100, 300);
      const perLine = (await grepContentLength(101, 300)) - base;
      const lines = 100 + Math.floor((target - base - 200) / perLine);
      const last = 300 + target - (await grepContentLength(lines, 300));
      expect(last).toBeGreaterThan(10);
      expect(await grepContentLength(lines, last)).toBe(target);
      let spillPath = '';
      const replies: ScriptedReply[] = [{ toolCalls: [{ name: 'grep', args: { pattern: 'needle' } }] }];
      const model = new ScriptedModel((request, index) => {
        if (index === 1) {
          const content = request.messages.at(-1)!.content ?? '';
          const match = /saved to:\n(\S+)/.exec(content);
          spillPath = match?.[1] ?? '';
          if (!spillPath) return { text: 'done' };
          return { toolCalls: [{ name: 'read_file', args: { path: spillPath, offset: 1, limit: 3 } }] };
        }
        return replies[index] ?? { text: 'done' };
      });
      const { result } = run(
        model,
        { readScope: 'workspaceAndSystem' },
        { appReadFolders: async () => [join(host.home, '.quorvik', 'tool-output')] },
      );
      const done = await result;
      const grepEntry = done.draft.process.agentTools![0]!;
      if (!spilled) {
        expect(spillPath).toBe('');
        expect(model.messagesOf(1).at(-1)!.content!.length).toBe(target);
        expect(grepEntry.meta?.savedTo).toBeUndefined();
        return;
      }
      expect(spillPath.startsWith(join(host.home, '.quorvik', 'tool-output'))).toBe(true);
      expect(grepEntry.meta).toMatchObject({ savedTo: spillPath });
      const readBack = model.messagesOf(2).at(-1)!.content!;
      expect(readBack).toContain('# grep output');
      expect(readBack).toContain('Call: grep needle');
    },
  );

  test('under the narrower read scope a read outside the allowed folders is refused', async () => {
    mkdirSync(join(host.home, 'private'), { recursive: true });
    writeFileSync(join(host.home, 'private', 'secret.txt'), 'secret');
    const model = new ScriptedModel([
      { toolCalls: [{ name: 'read_file', args: { path: join(host.home, 'private', 'secret.txt') } }] },
      { text: 'ok' },
    ]);
    const { result } = run(model, { readScope: 'workspaceAndSystem' });
    const done = await result;
    expect(done.draft.process.agentTools![0]!.status).toBe('failed');
    expect(model.messagesOf(1).at(-1)!.content).toMatch(
      /^OUTSIDE_WORKSPACE: .* is outside what this workspace may read/,
    );
  });
});
