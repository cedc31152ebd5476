/**
 * The visualize tool after a restart: the page it continues is read back from the conversation's
 * stored tool events (real SQLite through build/qv-cmd-host's `sql_batch`).
 */
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { toolEventFrom } from '../../core/conversations/chatRecords';
import { message, row, run } from '../../core/conversations/fixtures';
import { createLocalConversations } from '../../core/conversations/localConversations';
import { SqliteConversationRepository } from '../../core/conversations/sqliteRepository';
import { makeKit, makeWorkspace, ScriptedModel, toolContextOf } from '../testing/harness';
import type { ToolContext } from './context';
import { _resetVisualStatesForTest, visualizeTool } from './visualizeTool';

if (!cmdHostAvailable) console.warn(`[visualize] skipped: ${cmdHostSkipReason}`);

describe.skipIf(!cmdHostAvailable)('visualize continues a stored page', { timeout: 60_000 }, () => {
  let host: CmdHost;
  let repo: SqliteConversationRepository;
  let context: (turnId: string) => ToolContext;

  beforeEach(async () => {
    host = new CmdHost();
    host.attach();
    repo = new SqliteConversationRepository();
    await repo.init();
    const conversations = createLocalConversations({ chooseRepository: () => repo });
    await conversations.init();
    const kit = makeKit(new ScriptedModel([]), makeWorkspace(['/ws']), { conversations });
    context = (turnId) => toolContextOf(kit, 'c1', { turnId });
    _resetVisualStatesForTest();
  });
  afterEach(() => host.close());

  /** Runs calls in one turn and stores them the way the chat store records a finished turn. */
  async function storedTurn(sequence: number, turnId: string, calls: Record<string, unknown>[]) {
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
    _resetVisualStatesForTest(); // the app restarted: nothing in memory

    const same = await visualizeTool({ title: 'Build', status: 'done' }, context('turn-3'));
    expect(same.content).toMatch(/^Visual v4 "Build" is showing .*; header\)/);
    expect(same.meta).toMatchObject({ version: 4, mode: 'edit' });
    const html = String(same.meta?.html);
    for (const kept of ['<p>linker</p>', '<p>more memory</p>', 'The linker runs out of memory'])
      expect(html).toContain(kept);
  });

  it('starts a new page for a different title, numbering on', async () => {
    await storedTurn(1, 'turn-1', [{ title: 'Build', lede: 'Looking', sections: [{ id: 'a', html: '<p>old</p>' }] }]);
    _resetVisualStatesForTest();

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
    _resetVisualStatesForTest();

    const next = await visualizeTool({ title: 'Build', lede: 'Again' }, context('turn-2'));
    expect(next.meta).toMatchObject({ version: 2, mode: 'full' });
    expect(String(next.meta?.html)).not.toContain('<p>old</p>');
  });
});
