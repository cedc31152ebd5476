import { describe, expect, it } from 'vitest';
import { row } from '../../core/conversations/testing/fixtures';
import type { ConversationRow } from '../../core/conversations/types';
import { RelayError } from '../relay/errors';
import { RemoteConversationRepository, type RepoRpc } from './remoteRepository';

/** An executor answering "repo" calls from a table, recording what it was asked. */
function executor(rows: ConversationRow[], options: { paging?: boolean; rowMethod?: boolean } = {}) {
  const calls: { method: string; args: unknown[]; idempotent: boolean }[] = [];
  const call: RepoRpc = async (method, args, { idempotent }) => {
    calls.push({ method, args, idempotent });
    switch (method) {
      case 'listConversationsPage': {
        if (options.paging === false)
          throw new RelayError('SCOPE_DENIED', 'repo method not exposed: listConversationsPage');
        const { cursor, limit } = args[0] as { cursor?: { id: string }; limit: number };
        const start = cursor ? rows.findIndex((r) => r.id === cursor.id) + 1 : 0;
        const items = rows.slice(start, start + limit);
        const last = items.at(-1);
        return start + limit < rows.length && last
          ? { items, nextCursor: { updatedAt: last.updatedAt, id: last.id } }
          : { items };
      }
      case 'listConversations':
        return rows;
      case 'getConversationRow':
        if (options.rowMethod === false)
          throw new RelayError('SCOPE_DENIED', 'repo method not exposed: getConversationRow');
        return rows.find((r) => r.id === args[0]) ?? null;
      case 'getConversation': {
        const found = rows.find((r) => r.id === args[0]);
        return found ? { conversation: found, messages: [], runs: [], toolEvents: [], artifacts: [] } : null;
      }
      default:
        return null;
    }
  };
  return { calls, repo: new RemoteConversationRepository(call) };
}

const many = (n: number, pad = 0) =>
  Array.from({ length: n }, (_, i) => row(`c${String(i).padStart(5, '0')}`, n - i, { title: 'x'.repeat(pad) }));

describe('RemoteConversationRepository', () => {
  it('pages by 500 first, then by what fits in 512 KiB, within 500..2000 rows', async () => {
    const small = executor(many(3000));
    const progress: [number, boolean][] = [];
    const listed = await small.repo.listConversations((rows, done) => void progress.push([rows.length, done]));
    expect(listed).toHaveLength(3000);
    const limits = small.calls.map((c) => (c.args[0] as { limit: number }).limit);
    expect(limits[0]).toBe(500);
    expect(limits.slice(1).every((l) => l === 2000)).toBe(true);
    expect(progress.at(-1)).toEqual([3000, true]);
    expect(progress.slice(0, -1).every(([, done]) => !done)).toBe(true);
    expect(small.calls.every((c) => c.idempotent)).toBe(true);

    // Rows of about 4 KiB: 128 fit in the budget, so the floor of 500 holds.
    const big = executor(many(1200, 4000));
    await big.repo.listConversations();
    expect(big.calls.map((c) => (c.args[0] as { limit: number }).limit)).toEqual([500, 500, 500]);
  });

  it('asks an old executor once for the whole list and never pages again', async () => {
    const old = executor(many(3), { paging: false });
    expect((await old.repo.listConversations()).map((r) => r.id)).toEqual(['c00000', 'c00001', 'c00002']);
    await old.repo.listConversations();
    expect(old.calls.map((c) => c.method)).toEqual(['listConversationsPage', 'listConversations', 'listConversations']);
    expect(old.repo.isOldExecutor()).toBe(true);
  });

  it('reads a row through the whole conversation once the executor refuses rows, and remembers that', async () => {
    const old = executor(many(2), { rowMethod: false });
    expect((await old.repo.getConversationRow('c00001'))?.id).toBe('c00001');
    expect(await old.repo.getConversationRow('nope')).toBeNull();
    expect(old.calls.map((c) => c.method)).toEqual(['getConversationRow', 'getConversation', 'getConversation']);
  });

  it('sends writes once, and keeps transcripts and crash repair with the executor', async () => {
    const e = executor([]);
    await e.repo.putConversation(row('a', 1));
    await e.repo.putTranscript({ messageId: 'm', conversationId: 'a', messages: [], createdAt: 1 });
    expect(await e.repo.getTranscripts('a', ['m'])).toEqual([]);
    expect(await e.repo.markRunningInterrupted(5)).toEqual([]);
    expect(e.calls).toEqual([{ method: 'putConversation', args: [row('a', 1)], idempotent: false }]);
  });
});
