import { ChunkStore, fetchChunkedResult, TransferProgress, type ChunkRpc } from '../relay/chunks';
import { DEFAULT_RELAY_LIMITS } from '../relay/limits';
import { createRemoteTransferStore, firstTransfer, transferTotals, type RemoteTransfer } from './remoteTransfers';

describe('the transfers of remote mode', () => {
  test('a chunked fetch is listed with its token and progress while it runs, then the list is empty again', async () => {
    const progress = new TransferProgress();
    const store = createRemoteTransferStore(progress);
    const empty = store.snapshot();
    expect(empty).toEqual([]);

    // The executor side: a real chunk store holding a result of three chunks.
    const chunks = new ChunkStore({ chunkChars: 1000 });
    const ref = chunks.put(JSON.stringify({ text: 'x'.repeat(2500) }));
    const seen: (readonly RemoteTransfer[])[] = [];
    store.subscribe(() => seen.push(store.snapshot()));
    const rpc: ChunkRpc = async (method, args) => {
      if (method === 'chunk.drop') return { result: null };
      // Each call sees a list that holds still between changes.
      expect(store.snapshot()).toBe(store.snapshot());
      return { result: chunks.get(String(args.token), Number(args.index)) ?? '' };
    };
    const result = await fetchChunkedResult({
      ref,
      scope: 'host',
      method: 'native',
      rpc,
      limits: DEFAULT_RELAY_LIMITS,
      progress,
      sleep: async () => undefined,
    });
    expect(result).toEqual({ text: 'x'.repeat(2500) });

    const total = ref.__chunked.totalChars;
    expect(seen[0]).toEqual([
      { key: 'host.native', chunk: 0, chunks: 3, received: 0, total, token: ref.__chunked.token },
    ]);
    expect(seen.at(-2)?.[0]).toMatchObject({ chunk: 3, received: total });
    // Ended: the shared empty list, the same one as before any transfer.
    expect(seen.at(-1)).toBe(empty);
    expect(store.snapshot()).toBe(empty);
  });

  test('the list changes only when a transfer does; clearing ends them all', () => {
    const progress = new TransferProgress();
    const store = createRemoteTransferStore(progress);
    const a = progress.begin('host.native', 4, 4000, 'ck-a');
    progress.begin('files.read', 2, 1000, 'ck-b');
    const before = store.snapshot();
    expect(store.snapshot()).toBe(before);
    a.advance(1000, 1);
    const after = store.snapshot();
    expect(after).not.toBe(before);
    expect(transferTotals(after)).toEqual({ received: 1000, total: 5000 });
    progress.clear();
    expect(store.snapshot()).toEqual([]);
    a.advance(2000, 2);
    expect(store.snapshot()).toEqual([]);
  });

  test.each([
    ['the first of two matching', 'host.', 'ck-1'],
    ['a whole key', 'files.read', 'ck-3'],
    ['none', 'git.', undefined],
    ['the empty prefix: the first of all', '', 'ck-1'],
  ])('first transfer by key prefix: %s', (_name, prefix, token) => {
    const list: RemoteTransfer[] = [
      { key: 'host.native', chunk: 0, chunks: 2, received: 0, total: 10, token: 'ck-1' },
      { key: 'host.status', chunk: 0, chunks: 2, received: 0, total: 10, token: 'ck-2' },
      { key: 'files.read', chunk: 0, chunks: 2, received: 0, total: 10, token: 'ck-3' },
    ];
    expect(firstTransfer(list, prefix)?.token).toBe(token);
  });
});
