import { message, row, run } from './testing/fixtures';
import { beginListing, FIRST_PAGE_ROWS, type ListingHeadStart } from './listingHeadStart';
import { createLocalConversations } from './localConversations';
import { MemoryConversationRepository } from './memoryRepository';

const now = () => 5_000;

async function seeded(count: number): Promise<MemoryConversationRepository> {
  const repo = new MemoryConversationRepository();
  for (let i = 0; i < count; i += 1) await repo.putConversation(row(`c${i}`, 1000 + i));
  return repo;
}

const newest = (total: number, n: number) => Array.from({ length: n }, (_, i) => `c${total - 1 - i}`);

function spies(repo: MemoryConversationRepository) {
  return {
    init: vi.spyOn(repo, 'init'),
    recover: vi.spyOn(repo, 'markRunningInterrupted'),
    page: vi.spyOn(repo, 'listConversationsPage'),
  };
}

function storeOver(head: ListingHeadStart) {
  return createLocalConversations({ headStart: () => head, now });
}

describe('the listing started by the entry', () => {
  test.each([
    { name: 'a store larger than a page', total: FIRST_PAGE_ROWS + 5 },
    { name: 'a store that fits in a page', total: 3 },
  ])('is taken over, nothing asked twice: $name', async ({ total }) => {
    const repo = await seeded(total);
    await repo.putMessage(message('c0', 0, 'hi', { status: 'streaming' }));
    await repo.putRun(run('c0', 'c0-m0', 'r0', 1000, { status: 'running' }));
    const asked = spies(repo);
    const head = beginListing(repo, now());
    const store = storeOver(head);
    const seen: string[][] = [];
    store.subscribe(() => seen.push(store.snapshot().map((r) => r.id)));
    await store.init();

    expect(asked.init).toHaveBeenCalledTimes(1);
    expect(asked.recover).toHaveBeenCalledTimes(1);
    expect(asked.page).toHaveBeenCalledTimes(1);
    expect(store.recoveredAtStartup()).toEqual(['c0']);
    // The first rows drawn are the head start's page, read after the recovery moved c0 to the
    // top; the full listing follows when more exist.
    expect(seen[0]).toEqual(['c0', ...newest(total, Math.min(total, FIRST_PAGE_ROWS) - 1)]);
    expect(store.snapshot()).toHaveLength(total);
    // Later pulls are the store's own.
    await store.refresh();
    expect(asked.init).toHaveBeenCalledTimes(1);
  });

  test.each([
    { step: 'the opening', fail: 'init', asks: { init: 2, recover: 1, page: 1 } },
    { step: 'marking the interrupted runs', fail: 'recover', asks: { init: 2, recover: 2, page: 1 } },
    { step: 'the first page', fail: 'page', asks: { init: 1, recover: 1, page: 2 } },
  ] as const)('a failure of $step is asked again the usual way', async ({ fail, asks }) => {
    const repo = await seeded(FIRST_PAGE_ROWS + 5);
    const asked = spies(repo);
    asked[fail].mockRejectedValueOnce(new Error('host busy'));
    const store = storeOver(beginListing(repo, now()));
    await store.init();

    expect({
      init: asked.init.mock.calls.length,
      recover: asked.recover.mock.calls.length,
      page: asked.page.mock.calls.length,
    }).toEqual(asks);
    expect(store.loadError()).toBeNull();
    expect(
      store
        .snapshot()
        .slice(0, 3)
        .map((r) => r.id),
    ).toEqual(newest(FIRST_PAGE_ROWS + 5, 3));
  });

  test('when the usual opening fails too, its failure is the one the list reports', async () => {
    const repo = await seeded(2);
    vi.spyOn(repo, 'init')
      .mockRejectedValueOnce(new Error('early failure'))
      .mockRejectedValueOnce(new Error('database is locked'));
    const store = storeOver(beginListing(repo, now()));
    await expect(store.init()).rejects.toThrow('database is locked');
    expect(store.loadError()).toBe('database is locked');
    // The next attempt opens again and lists.
    await store.init();
    expect(store.snapshot().map((r) => r.id)).toEqual(['c1', 'c0']);
  });

  test('a change that arrived before the first pull makes the store ask for the page again', async () => {
    const repo = await seeded(3);
    const asked = spies(repo);
    const store = storeOver(beginListing(repo, now()));
    await repo.putConversation(row('late', 9000));
    store.applyIndexDelta({ upserts: [row('late', 9000)] });
    await store.init();
    expect(asked.page).toHaveBeenCalledTimes(2);
    expect(store.snapshot().map((r) => r.id)).toEqual(['late', 'c2', 'c1', 'c0']);
  });
});
