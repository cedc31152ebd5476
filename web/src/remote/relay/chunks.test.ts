import { describe, expect, it } from 'vitest';
import {
  ChunkStore,
  chunkRpcResult,
  fetchChunkedResult,
  isChunkedRef,
  TransferProgress,
  type ChunkRpc,
} from './chunks';
import { RelayError } from './errors';
import { DEFAULT_RELAY_LIMITS } from './limits';

function bigResult(bytes: number) {
  const lines: string[] = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const line = `line ${i}: ${'content '.repeat(8)}`;
    lines.push(line);
    size += line.length + 4;
  }
  return { path: 'big.log', lines };
}

/** An executor's chunk calls over a store, with the calls recorded. */
function executorRpc(store: ChunkStore, calls: { method: string; args: Record<string, unknown> }[]): ChunkRpc {
  return async (method, args) => {
    calls.push({ method, args });
    if (method === 'chunk.drop') {
      store.drop(String(args.token));
      return { result: null };
    }
    const text = store.get(String(args.token), Number(args.index));
    if (text === undefined) throw new RelayError('CHUNK_EXPIRED', 'chunk expired');
    return { result: text, rawLength: text.length + 60 };
  };
}

describe('chunked results', () => {
  it('stores a 5 MB result and fetches it whole with four paced workers and progress', async () => {
    const store = new ChunkStore();
    const result = bigResult(5_000_000);
    const ref = chunkRpcResult({ scope: 'repo', method: 'load', chunkOk: true }, { ok: true, result }, store);
    expect(isChunkedRef(ref)).toBe(true);
    if (!isChunkedRef(ref)) return;
    expect(ref.__chunked.chunkChars).toBe(196_608);
    expect(ref.__chunked.totalChars).toBe(JSON.stringify(result).length);
    const chunks = Math.ceil(ref.__chunked.totalChars / 196_608);

    let now = 0;
    const waits: number[] = [];
    let inFlight = 0;
    let maxInFlight = 0;
    const calls: { method: string; args: Record<string, unknown> }[] = [];
    const inner = executorRpc(store, calls);
    const rpc: ChunkRpc = async (method, args, timeout) => {
      inFlight += 1;
      maxInFlight = Math.max(maxInFlight, inFlight);
      await Promise.resolve();
      inFlight -= 1;
      return inner(method, args, timeout);
    };
    const progress = new TransferProgress();
    const seen: { chunk: number; received: number }[] = [];
    progress.subscribe((entries) => {
      const entry = entries[0];
      if (entry) seen.push({ chunk: entry.chunk, received: entry.received });
    });
    const fetched = await fetchChunkedResult({
      ref,
      scope: 'repo',
      method: 'load',
      rpc,
      limits: DEFAULT_RELAY_LIMITS,
      progress,
      now: () => now,
      sleep: async (ms) => {
        waits.push(ms);
        now += ms;
      },
    });
    expect(fetched).toEqual(result);
    expect(maxInFlight).toBe(4);
    const gets = calls.filter((c) => c.method === 'chunk.get').map((c) => c.args.index);
    expect([...gets].sort((a, b) => Number(a) - Number(b))).toEqual([...Array(chunks).keys()]);
    // The burst (1 MiB) covers five chunks; the rest wait for the 640 KiB/s refill.
    expect(waits.length).toBeGreaterThan(0);
    expect(now).toBeGreaterThan(((ref.__chunked.totalChars - 1_048_576) / 655_360) * 1000 * 0.9);
    expect(seen.at(-1)).toEqual({ chunk: chunks, received: ref.__chunked.totalChars });
    expect(progress.entries()).toEqual([]);
    await Promise.resolve();
    expect(calls.at(-1)).toEqual({ method: 'chunk.drop', args: { token: ref.__chunked.token } });
    expect(store.stats()).toEqual({ count: 0, chars: 0 });
  });

  it('leaves small, failed, null and chunk-call results alone', () => {
    const store = new ChunkStore();
    const big = bigResult(1_200_000);
    expect(
      chunkRpcResult({ scope: 'repo', method: 'x', chunkOk: true }, { ok: true, result: { a: 1 } }, store),
    ).toEqual({ a: 1 });
    expect(chunkRpcResult({ scope: 'repo', method: 'x', chunkOk: false }, { ok: true, result: big }, store)).toBe(big);
    expect(chunkRpcResult({ scope: 'repo', method: 'x', chunkOk: true }, { ok: false, result: big }, store)).toBe(big);
    expect(
      chunkRpcResult({ scope: 'host', method: 'chunk.get', chunkOk: true }, { ok: true, result: big }, store),
    ).toBe(big);
    expect(chunkRpcResult({ scope: 'repo', method: 'x', chunkOk: true }, { ok: true, result: null }, store)).toBeNull();
    expect(store.stats().count).toBe(0);
  });

  it('misses a chunk asked for 61 s after the last use', () => {
    let now = 1_000;
    const store = new ChunkStore({ now: () => now });
    const ref = store.put('x'.repeat(400_000));
    now += 59_000;
    expect(store.get(ref.__chunked.token, 1)).toHaveLength(196_608);
    now += 59_000; // the hit refreshed the entry
    expect(store.get(ref.__chunked.token, 2)).toHaveLength(400_000 - 2 * 196_608);
    now += 61_000;
    expect(store.get(ref.__chunked.token, 0)).toBeUndefined();
    expect(store.stats()).toEqual({ count: 0, chars: 0 });
  });

  it.each([
    ['a negative index', -1],
    ['a fractional index', 0.5],
    ['an index past the text', 3],
  ])('answers nothing for %s', (_label, index) => {
    const store = new ChunkStore();
    const ref = store.put('y'.repeat(400_000));
    expect(store.get(ref.__chunked.token, index)).toBeUndefined();
  });

  it('evicts the oldest entries beyond the total but keeps the newest one', () => {
    const store = new ChunkStore({ maxChars: 1000 });
    const a = store.put('a'.repeat(600));
    const b = store.put('b'.repeat(300));
    expect(store.get(a.__chunked.token, 0)).toBeDefined(); // a becomes the newest
    store.put('c'.repeat(300));
    expect(store.get(b.__chunked.token, 0)).toBeUndefined();
    expect(store.stats()).toEqual({ count: 2, chars: 900 });
    const huge = store.put('d'.repeat(5000));
    expect(store.stats()).toEqual({ count: 1, chars: 5000 });
    expect(store.get(huge.__chunked.token, 0)).toHaveLength(5000);
  });

  it.each([
    ['a short join', 'x'.repeat(10), 12, 'CHUNK_INCOMPLETE', 'Chunked result incomplete (received 10/12 chars)'],
    ['text that is not JSON', '{"a":', 5, 'CHUNK_CORRUPT', 'Failed to parse chunked result: '],
  ])('reports %s', async (_label, text, totalChars, code, message) => {
    const rpc: ChunkRpc = async (method) => ({ result: method === 'chunk.get' ? text : null });
    const error = await fetchChunkedResult({
      ref: { __chunked: { token: 'ck-1', totalChars, chunkChars: 196_608 } },
      scope: 'host',
      method: 'm',
      rpc,
      limits: DEFAULT_RELAY_LIMITS,
      sleep: async () => undefined,
    }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(RelayError);
    expect((error as RelayError).code).toBe(code);
    expect((error as RelayError).message).toContain(message);
  });

  it('stops every worker at the first failure and rethrows it', async () => {
    let asked = 0;
    const rpc: ChunkRpc = async (_method, args) => {
      asked += 1;
      if (args.index === 1) throw new RelayError('CHUNK_EXPIRED', 'gone');
      await new Promise((resolve) => setTimeout(resolve, 1));
      return { result: 'z'.repeat(10) };
    };
    await expect(
      fetchChunkedResult({
        ref: { __chunked: { token: 'ck-2', totalChars: 200, chunkChars: 10 } },
        scope: 'host',
        method: 'm',
        rpc,
        limits: DEFAULT_RELAY_LIMITS,
        sleep: async () => undefined,
      }),
    ).rejects.toMatchObject({ code: 'CHUNK_EXPIRED' });
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(asked).toBeLessThan(20);
  });
});
