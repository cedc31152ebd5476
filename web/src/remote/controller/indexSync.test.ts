import { describe, expect, it } from 'vitest';
import type { IndexDelta } from '../../core/conversations/localConversationStore';
import { row } from '../../core/conversations/testing/fixtures';
import { IndexSync, type IndexCursor } from './indexSync';

function harness(answers: ((cursor?: IndexCursor) => unknown)[] = [], journal = true) {
  const applied: IndexDelta[] = [];
  const asked: (IndexCursor | undefined)[] = [];
  let reloads = 0;
  let fullReports = 0;
  const sync = new IndexSync({
    hasJournal: () => journal,
    since: async (cursor) => {
      asked.push(cursor);
      const answer = answers.shift();
      if (!answer) throw new Error('unexpected index.since');
      return answer(cursor);
    },
    apply: (delta) => void applied.push(delta),
    reload: async () => void (reloads += 1),
    onFullReload: () => void (fullReports += 1),
  });
  return {
    sync,
    applied,
    asked,
    answers,
    get reloads() {
      return reloads;
    },
    get fullReports() {
      return fullReports;
    },
  };
}

const push = (epoch: string, seq: number, id = `c${seq}`) => ({
  topic: 'conversations',
  upserts: [row(id, seq)],
  deletes: [],
  epoch,
  seq,
});

describe('IndexSync', () => {
  it('primes the cursor with a full load, then catches up by the journal', async () => {
    const h = harness([
      () => ({ epoch: 'e1', seq: 4 }),
      (cursor) => {
        expect(cursor).toEqual({ epoch: 'e1', seq: 6 });
        return { epoch: 'e1', seq: 9, upserts: [row('late', 9)], deletes: ['gone'] };
      },
    ]);
    expect(await h.sync.sync()).toBe('full');
    expect(h.asked).toEqual([undefined]);
    expect(h.reloads).toBe(1);
    expect(h.sync.cursor()).toEqual({ epoch: 'e1', seq: 4 });

    // In order, out of order, and a repeat: the cursor advances over what is contiguous.
    for (const seq of [5, 6, 8, 6]) h.sync.push(push('e1', seq));
    expect(h.sync.cursor()).toEqual({ epoch: 'e1', seq: 6 });
    expect(h.applied).toHaveLength(4);

    expect(await h.sync.sync()).toBe('delta');
    expect(h.reloads).toBe(1);
    expect(h.applied.at(-1)).toMatchObject({ upserts: [{ id: 'late' }], deletes: ['gone'] });
    expect(h.sync.cursor()).toEqual({ epoch: 'e1', seq: 9 });
  });

  it.each([
    { name: 'a reset answer', answer: { epoch: 'e1', seq: 40, reset: true } },
    { name: 'another epoch', answer: { epoch: 'e2', seq: 1 } },
    { name: 'no sequence number', answer: { epoch: 'e1' } },
  ])('reloads everything after $name', async ({ answer }) => {
    const h = harness([() => ({ epoch: 'e1', seq: 1 }), () => answer, () => ({ epoch: 'e2', seq: 7 })]);
    await h.sync.sync();
    expect(await h.sync.sync()).toBe('full');
    expect(h.reloads).toBe(2);
    expect(h.fullReports).toBe(2);
    expect(h.sync.cursor()).toEqual({ epoch: 'e2', seq: 7 });
  });

  it('a push from another epoch forgets the cursor', async () => {
    const h = harness([() => ({ epoch: 'e1', seq: 1 }), () => ({ epoch: 'e2', seq: 3 })]);
    await h.sync.sync();
    h.sync.push(push('e2', 2));
    expect(h.sync.cursor()).toBeUndefined();
    expect(await h.sync.sync()).toBe('full');
  });

  it('a gap of more than 256 pushes starts a fresh sync; pushes during it are applied after it', async () => {
    let release!: () => void;
    const h = harness([
      () => ({ epoch: 'e1', seq: 0 }),
      () => new Promise((resolve) => (release = () => resolve({ epoch: 'e1', seq: 300 }))),
    ]);
    await h.sync.sync();
    h.sync.push(push('e1', 256));
    expect(h.asked).toHaveLength(1);
    h.sync.push(push('e1', 258));
    expect(h.asked).toHaveLength(2);
    h.sync.push(push('e1', 301, 'during'));
    expect(h.applied.map((d) => d.upserts?.[0]?.id)).toEqual(['c256', 'c258']);
    release();
    await h.sync.sync();
    expect(h.applied.map((d) => d.upserts?.[0]?.id ?? null)).toEqual(['c256', 'c258', null, 'during']);
    expect(h.sync.cursor()).toEqual({ epoch: 'e1', seq: 301 });
  });

  it('without a journal every sync reloads and no cursor is kept', async () => {
    const h = harness([], false);
    expect(await h.sync.sync()).toBe('full');
    expect(h.sync.cursor()).toBeUndefined();
    expect(h.asked).toEqual([]);
  });

  it('keeps only rows with ids from a pushed delta', () => {
    const h = harness();
    h.sync.push({ upserts: [{ title: 'no id' }, row('ok', 1), null], deletes: ['x', 7], epoch: 'e', seq: 1 });
    expect(h.applied).toEqual([{ upserts: [row('ok', 1)], deletes: ['x'], tags: [], tagDeletes: [] }]);
  });
});
