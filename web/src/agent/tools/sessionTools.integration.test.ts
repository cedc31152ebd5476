/**
 * The session tools against the real conversation store: SQLite through build/qv-cmd-host's
 * `sql_batch`, seeded the way the chat store writes conversations.
 */
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { message, row, run, toolEvent } from '../../core/conversations/fixtures';
import { createLocalConversations, type LocalConversations } from '../../core/conversations/localConversations';
import { SqliteConversationRepository } from '../../core/conversations/sqliteRepository';
import { makeKit, makeWorkspace, ScriptedModel } from '../testing/harness';
import type { ToolContext } from './context';
import { sessionReadTool } from './sessionReadTool';

if (!cmdHostAvailable) console.warn(`[session tools] skipped: ${cmdHostSkipReason}`);

describe.skipIf(!cmdHostAvailable)('session tools over the SQLite store', { timeout: 60_000 }, () => {
  let host: CmdHost;
  let repo: SqliteConversationRepository;
  let conversations: LocalConversations;
  let context: ToolContext;

  beforeEach(async () => {
    host = new CmdHost();
    host.attach();
    repo = new SqliteConversationRepository();
    await repo.init();
    conversations = createLocalConversations({ chooseRepository: () => repo });
    await conversations.init();
    const kit = makeKit(new ScriptedModel([]), makeWorkspace(['/ws']), { conversations });
    context = {
      services: kit.services,
      model: 'm',
      sessionId: 'me',
      turnId: 't',
      toolId: 'c1',
      availableTools: [],
      onArtifact: () => undefined,
      onToolMeta: () => undefined,
    };
  });
  afterEach(() => host.close());

  async function seed(id: string, texts: string[], extra: Parameters<typeof row>[2] = {}) {
    await repo.putConversation(row(id, Date.UTC(2026, 0, 5, 9, 30), { title: `Title ${id}`, ...extra }));
    for (const [i, text] of texts.entries())
      await repo.putMessage(message(id, i + 1, text, { role: i % 2 === 0 ? 'user' : 'assistant' }));
  }

  describe('session_read', () => {
    test('a digest of ten messages shows #1, #2, the omission line, #9 and #10', async () => {
      await seed(
        'long',
        Array.from({ length: 10 }, (_, i) => `text ${i + 1}`),
      );
      const result = await sessionReadTool({ session_id: 'long' }, context);
      const lines = result.content.split('\n');
      expect(lines[0]).toMatch(/^"Title long" · 10 messages · updated 2026-01-0\d \d\d:\d\d [+-]\d\d:\d\d · untagged$/);
      expect(lines.slice(1, 7)).toEqual([
        'id=long',
        '#1 user: text 1',
        '#2 assistant: text 2',
        '… (6 messages omitted in the middle; read them with depth="content" plus from_sequence)',
        '#9 user: text 9',
        '#10 assistant: text 10',
      ]);
      expect(result.content.endsWith('or depth="tools" for tool calls and failures.)')).toBe(true);
      expect(result.meta).toEqual({ sessions: 1, depth: 'digest', skipped: 0 });
    });

    test('content from sequence 5 with limit 3 shows messages 5, 6 and 7', async () => {
      await seed(
        'c',
        Array.from({ length: 12 }, (_, i) => `m${i + 1}`),
      );
      const result = await sessionReadTool({ session_id: 'c', depth: 'content', from_sequence: 5, limit: 3 }, context);
      expect(result.content.split('\n').slice(2)).toEqual(['#5 user: m5', '#6 assistant: m6', '#7 user: m7']);
    });

    test('a 5000-character message among ten is cut at 2400 characters', async () => {
      const texts = Array.from({ length: 10 }, (_, i) => (i === 3 ? 'x'.repeat(5000) : `short ${i}`));
      await seed('big', texts);
      const result = await sessionReadTool({ session_id: 'big', depth: 'content' }, context);
      const line = result.content.split('\n').find((l) => l.startsWith('#4 '))!;
      expect(line).toBe(`#4 assistant: ${'x'.repeat(2400)}… (message truncated)`);
    });

    test('one unknown id is skipped; none found fails', async () => {
      await seed('known', ['hello']);
      const result = await sessionReadTool({ session_ids: ['known', 'ghost'] }, context);
      expect(result.ok).toBe(true);
      expect(result.content.endsWith('\n\n(1 nonexistent id skipped)')).toBe(true);
      expect(await sessionReadTool({ session_ids: ['ghost', 'gone'] }, context)).toEqual({
        ok: false,
        content:
          'None of these sessions were found: ghost, gone. Ids must come from session_manage search/list results.',
        error: 'not_found',
      });
    });

    test('tools depth lists commands that exited non-zero with their stderr summary', async () => {
      await seed('t', ['run the tests', 'ran them']);
      const r = run('t', 't-m2', 'run-t', 5000);
      await repo.putRun(r);
      await repo.putToolEvents([
        toolEvent(r, 1, {
          name: 'run_shell',
          args: { command: 'npm test' },
          durationMs: 2300,
          meta: { phase: 'exit_nonzero', exitCode: 2, exitSummary: '3 tests failed' },
        }),
        toolEvent(r, 2, { name: 'read_file', args: { path: 'a.ts' } }),
      ]);
      const result = await sessionReadTool({ session_id: 't', depth: 'tools' }, context);
      expect(result.content.split('\n').slice(2)).toEqual([
        'Tool calls: 2 total — run_shell: 1 (1 exited non-zero), read_file: 1',
        '',
        'Failed calls (incl. commands that exited non-zero):',
        '#1 · run_shell · → npm test · exit 2 · 2.3s · stderr: 3 tests failed',
      ]);
    });

    test.each([
      [
        {},
        'session_read requires session_id or session_ids (get ids from session_manage search/list; pass "current" for this conversation)',
      ],
      [{ session_id: 'a', depth: 'deep' }, 'depth must be one of: digest, content, tools, full'],
      [
        { session_id: 'a', depth: 'full' },
        'depth="full" requires from_sequence (it includes raw tool outputs and is expensive). Locate the relevant range with depth="digest" or "tools" first, then come back and read that range.',
      ],
      [
        { session_ids: ['a', 'b'], depth: 'content' },
        'Reading several sessions at once only supports depth="digest" (received "content"). To read one session in depth, read it alone.',
      ],
    ])('%j is refused', async (args, content) => {
      expect(await sessionReadTool(args, context)).toEqual({ ok: false, content, error: 'invalid_args' });
    });
  });
});
