/**
 * The visualize tool over a stored conversation: the page it continues is read back from the
 * conversation's stored tool events after a restart and at the start of every turn (real SQLite
 * through build/qv-cmd-host's `sql_batch`).
 */
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { toolEventFrom } from '../../core/conversations/chatRecords';
import { message, row, run } from '../../core/conversations/testing/fixtures';
import { createLocalConversations } from '../../core/conversations/localConversations';
import { SqliteConversationRepository } from '../../core/conversations/sqliteRepository';
import { runLocalAgent } from '../loop/agentLoop';
import { makeKit, makeWorkspace, ScriptedModel, toolContextOf, type ScriptedReply } from '../testing/harness';
import type { LocalAgentOptions } from '../loop/turnOptions';
import type { ToolContext } from './context';
import { VisualPages } from './visualPages';
import { visualizeTool } from './visualizeTool';

if (!cmdHostAvailable) console.warn(`[visualize] skipped: ${cmdHostSkipReason}`);

describe.skipIf(!cmdHostAvailable)('visualize continues a stored page', { timeout: 60_000 }, () => {
  let host: CmdHost;
  let repo: SqliteConversationRepository;
  let context: (turnId: string) => ToolContext;
  /** The pages this process holds; a new set is an app restart. */
  let pages: VisualPages;
  let conversations: ReturnType<typeof createLocalConversations>;

  beforeEach(async () => {
    host = new CmdHost();
    host.attach();
    repo = new SqliteConversationRepository();
    await repo.init();
    conversations = createLocalConversations({ chooseRepository: () => repo });
    await conversations.init();
    pages = new VisualPages();
    const kit = makeKit(new ScriptedModel([]), makeWorkspace(['/ws']), { conversations, visualPages: pages });
    context = (turnId) => toolContextOf(kit, 'c1', { turnId });
  });
  afterEach(() => host.close());

  /** Runs calls in one turn and stores them the way the chat store records a finished turn; its message ids. */
  async function storedTurn(sequence: number, turnId: string, calls: Record<string, unknown>[]): Promise<string[]> {
    await repo.putMessage(message('c1', sequence, 'question', { role: 'user' }));
    const answer = message('c1', sequence + 1, 'answer', { role: 'assistant' });
    await repo.putMessage(answer);
    const r = run('c1', answer.id, `run-${turnId}`, 1000 + sequence);
    await repo.putRun(r);
    const events = [];
    for (const [i, args] of calls.entries()) {
      const result = await visualizeTool(args, context(turnId));
      expect(result.ok).toBe(true);
      events.push(
        toolEventFrom(
          r.id,
          'c1',
          answer.id,
          { id: `${turnId}-${i}`, step: i, name: 'visualize', args, status: 'done', meta: result.meta },
          i,
          2000,
        ),
      );
    }
    await repo.putToolEvents(events);
    return [`c1-m${sequence}`, answer.id];
  }

  beforeEach(async () => {
    await repo.putConversation(row('c1', 1000));
  });

  it('goes on from the last stored version after a restart', async () => {
    await storedTurn(1, 'turn-1', [
      { title: 'Build', lede: 'Looking', sections: [{ id: 'causes', heading: 'Causes', html: '<p>linker</p>' }] },
    ]);
    await storedTurn(3, 'turn-2', [
      { title: 'Build', sections: [{ id: 'fix', heading: 'Fix', html: '<p>more memory</p>' }] },
      { title: 'Build', lede: 'The linker runs out of memory' },
    ]);
    pages.states.clear(); // the app restarted: nothing in memory

    const same = await visualizeTool({ title: 'Build', status: 'done' }, context('turn-3'));
    expect(same.content).toMatch(/^Visual v4 "Build" is showing .*; header\)/);
    expect(same.meta).toMatchObject({ version: 4, mode: 'edit' });
    const html = String(same.meta?.html);
    for (const kept of ['<p>linker</p>', '<p>more memory</p>', 'The linker runs out of memory'])
      expect(html).toContain(kept);
  });

  it('starts a new page for a different title, numbering on', async () => {
    await storedTurn(1, 'turn-1', [{ title: 'Build', lede: 'Looking', sections: [{ id: 'a', html: '<p>old</p>' }] }]);
    pages.states.clear();

    const other = await visualizeTool({ title: 'Deploy', lede: 'Rolling out' }, context('turn-2'));
    expect(other.meta).toMatchObject({ version: 2, mode: 'full', title: 'Deploy' });
    expect(other.content).toContain('the title differs from "Build"');
    expect(String(other.meta?.html)).not.toContain('<p>old</p>');
  });

  it('starts a new page when the stored page does not read back', async () => {
    await storedTurn(1, 'turn-1', [{ title: 'Build', lede: 'Looking', sections: [{ id: 'a', html: '<p>old</p>' }] }]);
    const [event] = (await repo.getConversation('c1'))!.toolEvents;
    await repo.putToolEvents([
      { ...event!, meta: { ...(event!.meta as object), page: { schema: 2, sections: 'broken' } } },
    ]);
    pages.states.clear();

    const next = await visualizeTool({ title: 'Build', lede: 'Again' }, context('turn-2'));
    expect(next.meta).toMatchObject({ version: 2, mode: 'full' });
    expect(String(next.meta?.html)).not.toContain('<p>old</p>');
  });

  describe('at the start of a turn', () => {
    /** One top-level turn of conversation c1 through the agent loop; the metas of its visualize calls. */
    async function loopTurn(replies: ScriptedReply[], extra: Partial<LocalAgentOptions> = {}) {
      const model = new ScriptedModel(replies);
      const kit = makeKit(model, makeWorkspace(['/ws']), { conversations, visualPages: pages });
      const result = await runLocalAgent({
        settings: { model: 'm1', visualLevel: 'minimal' },
        question: 'and now?',
        sessionId: 'c1',
        services: kit.services,
        runtime: kit.runtime,
        onUpdate: () => undefined,
        ...extra,
      });
      const metas = (result.draft.process.agentTools ?? [])
        .filter((t) => t.name === 'visualize' && t.status === 'done')
        .map((t) => t.meta as { version: number; mode: string; title: string; html: string });
      return { result, metas };
    }
    const call = (args: Record<string, unknown>): ScriptedReply => ({ toolCalls: [{ name: 'visualize', args }] });

    test.each([
      {
        case: 'an undone turn takes its versions with it',
        undo: [2],
        expected: { version: 2, mode: 'edit', kept: ['<p>first</p>', '<p>third</p>'], gone: ['<p>second</p>'] },
      },
      {
        case: 'with every visual turn undone the next call is v1 again',
        undo: [1, 2],
        expected: { version: 1, mode: 'full', kept: ['<p>third</p>'], gone: ['<p>first</p>', '<p>second</p>'] },
      },
    ])('$case, whatever this process still holds', async ({ undo, expected }) => {
      const turns = [
        await storedTurn(1, 'turn-1', [
          { title: 'Build', lede: 'Looking', sections: [{ id: 'a', html: '<p>first</p>' }] },
        ]),
        await storedTurn(3, 'turn-2', [{ title: 'Build', sections: [{ id: 'b', html: '<p>second</p>' }] }]),
      ];
      // The page in memory is v2 until the history says otherwise.
      await repo.deleteMessages(
        'c1',
        undo.flatMap((n) => turns[n - 1]!),
      );

      const { metas } = await loopTurn([
        call({ title: 'Build', lede: 'Found it', status: 'done', sections: [{ id: 'c', html: '<p>third</p>' }] }),
        { text: 'Done.' },
      ]);
      expect(metas).toHaveLength(1);
      expect(metas[0]).toMatchObject({ version: expected.version, mode: expected.mode, title: 'Build' });
      for (const kept of expected.kept) expect(metas[0]!.html).toContain(kept);
      for (const gone of expected.gone) expect(metas[0]!.html).not.toContain(gone);
    });

    test('a resumed turn goes on from its own calls, which count as this turn', async () => {
      await storedTurn(1, 'turn-1', [{ title: 'Old', lede: 'Earlier', sections: [{ id: 'o', html: '<p>old</p>' }] }]);
      const controller = new AbortController();
      const stopped = await loopTurn(
        [
          call({ title: 'Build', lede: 'Looking', sections: [{ id: 'a', html: '<p>first</p>' }] }),
          { before: () => controller.abort(), text: 'never seen' },
        ],
        { signal: controller.signal },
      );
      expect(stopped.metas[0]).toMatchObject({ version: 2, mode: 'full', title: 'Build' });
      // The interrupted turn never reached the store, and the app restarted.
      pages.states.clear();

      const resumed = await loopTurn(
        [
          call({ title: 'Build plan', status: 'done', sections: [{ id: 'b', html: '<p>second</p>' }] }),
          { text: 'Done.' },
        ],
        { resume: { draft: stopped.result.draft, state: stopped.result.draft.process.resume! } },
      );
      const last = resumed.metas.at(-1)!;
      // Within one turn a new title renames the page instead of starting another.
      expect(last).toMatchObject({ version: 3, mode: 'edit', title: 'Build plan' });
      expect(last.html).toContain('<p>first</p>');
      expect(last.html).toContain('<p>second</p>');
      expect(last.html).not.toContain('<p>old</p>');
    });
  });
});
