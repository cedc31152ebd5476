import { RelayError } from './errors';
import type { RelayFrame } from './frames';
import { downloadPacing, isOversized, utf8Length, type RelayLimits } from './limits';
import { TokenBucket } from './tokenBucket';

/** An RPC result too large for one frame, left on the executor and fetched in chunks. */
export interface ChunkedRef {
  __chunked: { token: string; totalChars: number; chunkChars: number };
}

export function isChunkedRef(value: unknown): value is ChunkedRef {
  if (!value || typeof value !== 'object') return false;
  const inner = (value as { __chunked?: unknown }).__chunked;
  if (!inner || typeof inner !== 'object') return false;
  const ref = inner as Record<string, unknown>;
  return typeof ref.token === 'string' && typeof ref.totalChars === 'number' && typeof ref.chunkChars === 'number';
}

export const CHUNK_CHARS = 196_608;
export const CHUNK_TTL_MS = 60_000;
export const CHUNK_STORE_MAX_CHARS = 25_165_824;

export interface ChunkStoreOptions {
  now?: () => number;
  ttlMs?: number;
  maxChars?: number;
  chunkChars?: number;
}

interface ChunkEntry {
  text: string;
  createdAt: number;
}

/** The executor's store of large results; entries live 60 s after their last use. */
export class ChunkStore {
  // Insertion order is age order: a hit moves its entry to the end.
  private readonly entries = new Map<string, ChunkEntry>();
  private total = 0;
  private seq = 0;
  private readonly now: () => number;
  private readonly ttlMs: number;
  private readonly maxChars: number;
  readonly chunkChars: number;

  constructor(options: ChunkStoreOptions = {}) {
    this.now = options.now ?? Date.now;
    this.ttlMs = options.ttlMs ?? CHUNK_TTL_MS;
    this.maxChars = options.maxChars ?? CHUNK_STORE_MAX_CHARS;
    this.chunkChars = options.chunkChars ?? CHUNK_CHARS;
  }

  put(text: string): ChunkedRef {
    this.sweep();
    this.seq += 1;
    const token = `ck-${this.now().toString(36)}-${this.seq}`;
    this.entries.set(token, { text, createdAt: this.now() });
    this.total += text.length;
    for (const [oldest, entry] of this.entries) {
      if (this.total <= this.maxChars || this.entries.size <= 1) break;
      this.entries.delete(oldest);
      this.total -= entry.text.length;
    }
    return { __chunked: { token, totalChars: text.length, chunkChars: this.chunkChars } };
  }

  /** The chunk at `index`, or nothing when the token expired or the index is outside the text. */
  get(token: string, index: number): string | undefined {
    this.sweep();
    const entry = this.entries.get(token);
    if (!entry) return undefined;
    if (!Number.isInteger(index) || index < 0) return undefined;
    const start = index * this.chunkChars;
    if (index > 0 && start >= entry.text.length) return undefined;
    entry.createdAt = this.now();
    this.entries.delete(token);
    this.entries.set(token, entry);
    return entry.text.slice(start, start + this.chunkChars);
  }

  drop(token: string): void {
    const entry = this.entries.get(token);
    if (!entry) return;
    this.entries.delete(token);
    this.total -= entry.text.length;
  }

  stats(): { count: number; chars: number } {
    return { count: this.entries.size, chars: this.total };
  }

  private sweep(): void {
    const now = this.now();
    for (const [token, entry] of this.entries) {
      if (now - entry.createdAt <= this.ttlMs) break;
      this.entries.delete(token);
      this.total -= entry.text.length;
    }
  }
}

export interface RpcOutcome {
  ok: boolean;
  result?: unknown;
}

/**
 * The result an executor answers: a large successful result of a chunk-capable request is left in
 * the store and replaced by its reference (chunk calls themselves are never chunked).
 */
export function chunkRpcResult(
  request: { scope: string; method: string; chunkOk?: boolean },
  outcome: RpcOutcome,
  store: ChunkStore,
): unknown {
  const { result } = outcome;
  if (!request.chunkOk || !outcome.ok || result === null || result === undefined) return result;
  if (request.scope === 'host' && request.method.startsWith('chunk.')) return result;
  const text = JSON.stringify(result);
  if (text === undefined || !isOversized(text)) return result;
  return store.put(text);
}

// --- Transfer progress ----------------------------------------------------------------------

export interface TransferEntry {
  key: string;
  chunk: number;
  chunks: number;
  received: number;
  total: number;
  /** The chunk store's token of the result being fetched. */
  token?: string;
}

export interface TransferHandle {
  advance(received: number, chunksDone: number): void;
  end(): void;
}

/** What chunked fetches are under way, for progress views. */
export class TransferProgress {
  private readonly active = new Map<number, TransferEntry>();
  private readonly listeners = new Set<(entries: TransferEntry[]) => void>();
  private nextId = 0;

  begin(key: string, chunks: number, total: number, token?: string): TransferHandle {
    const id = this.nextId++;
    this.active.set(id, { key, chunk: 0, chunks, received: 0, total, ...(token !== undefined ? { token } : {}) });
    this.emit();
    return {
      advance: (received, chunksDone) => {
        const entry = this.active.get(id);
        if (!entry) return;
        this.active.set(id, { ...entry, received, chunk: chunksDone });
        this.emit();
      },
      end: () => {
        if (this.active.delete(id)) this.emit();
      },
    };
  }

  /** Forgets every transfer (the link they ran over is gone); their later progress is ignored. */
  clear(): void {
    if (!this.active.size) return;
    this.active.clear();
    this.emit();
  }

  entries(): TransferEntry[] {
    return [...this.active.values()];
  }

  subscribe(listener: (entries: TransferEntry[]) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private emit(): void {
    const list = this.entries();
    for (const listener of this.listeners) listener(list);
  }
}

export const transferProgress = new TransferProgress();

// --- Controller fetch -----------------------------------------------------------------------

/** One "host" RPC to the executor; `rawLength` is the answering frame's length when known. */
export type ChunkRpc = (
  method: 'chunk.get' | 'chunk.drop',
  args: Record<string, unknown>,
  timeoutMs: number,
) => Promise<{ result: unknown; rawLength?: number }>;

export interface FetchChunkedOptions {
  ref: ChunkedRef;
  /** Scope and method of the original request: the progress entry's key. */
  scope: string;
  method: string;
  rpc: ChunkRpc;
  limits: RelayLimits;
  timeoutMs?: number;
  progress?: TransferProgress;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
}

export const CHUNK_WORKERS = 4;
const CHUNK_RPC_TIMEOUT_MS = 30_000;

function defaultSleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Fetches a chunked result with at most four paced workers and parses it. */
export async function fetchChunkedResult(options: FetchChunkedOptions): Promise<unknown> {
  const { token, totalChars, chunkChars } = options.ref.__chunked;
  const chunks = Math.max(1, Math.ceil(totalChars / Math.max(1, chunkChars)));
  const progress = (options.progress ?? transferProgress).begin(
    `${options.scope}.${options.method}`,
    chunks,
    totalChars,
    token,
  );
  const bucket = new TokenBucket(downloadPacing(options.limits), options.now ?? Date.now);
  const sleep = options.sleep ?? defaultSleep;
  const timeoutMs = options.timeoutMs ?? CHUNK_RPC_TIMEOUT_MS;
  const parts: string[] = new Array<string>(chunks).fill('');
  let next = 0;
  let done = 0;
  let received = 0;
  let estimate = chunkChars;
  let failed = false;

  const worker = async (): Promise<void> => {
    while (!failed && next < chunks) {
      const index = next++;
      const reserved = estimate;
      const wait = bucket.reserve(reserved);
      if (wait > 0) await sleep(wait);
      if (failed) return;
      try {
        const answer = await options.rpc('chunk.get', { token, index }, timeoutMs);
        const text = typeof answer.result === 'string' ? answer.result : '';
        bucket.settle(reserved, answer.rawLength ?? utf8Length(text));
        estimate = text.length;
        parts[index] = text;
        received += text.length;
        done += 1;
        progress.advance(received, done);
      } catch (error) {
        failed = true;
        throw error;
      }
    }
  };

  let joined: string;
  try {
    await Promise.all(Array.from({ length: Math.min(CHUNK_WORKERS, chunks) }, worker));
    joined = parts.join('');
  } finally {
    progress.end();
  }
  if (joined.length !== totalChars) {
    throw new RelayError(
      'CHUNK_INCOMPLETE',
      `Chunked result incomplete (received ${joined.length}/${totalChars} chars)`,
      { received: joined.length, total: totalChars },
    );
  }
  void options.rpc('chunk.drop', { token }, CHUNK_RPC_TIMEOUT_MS).catch(() => undefined);
  try {
    return JSON.parse(joined) as unknown;
  } catch (error) {
    const detail = error instanceof Error ? error.message : String(error);
    throw new RelayError('CHUNK_CORRUPT', `Failed to parse chunked result: ${detail}`, { detail });
  }
}

/** What `hostChunkRpc` needs of a socket. */
export interface ChunkRpcSocket {
  request(frame: Omit<RelayFrame, 'id'>, timeoutMs?: number): Promise<RelayFrame>;
  rawLength(frame: RelayFrame): number | undefined;
}

/**
 * Chunk calls as "host" RPCs over a relay socket: a refused call becomes a `RelayError` with the
 * executor's code (CHUNK_EXPIRED for a chunk that is gone).
 */
export function hostChunkRpc(socket: ChunkRpcSocket, cid?: string): ChunkRpc {
  return async (method, args, timeoutMs) => {
    const frame: Omit<RelayFrame, 'id'> = {
      v: 1,
      type: 'rpc.request',
      payload: { scope: 'host', method, args, chunkOk: false },
    };
    if (cid !== undefined) frame.cid = cid;
    const answer = await socket.request(frame, timeoutMs);
    const payload = (answer.payload && typeof answer.payload === 'object' ? answer.payload : {}) as {
      ok?: unknown;
      result?: unknown;
      error?: { code?: unknown; message?: unknown };
    };
    if (payload.ok !== true) {
      const code = typeof payload.error?.code === 'string' ? payload.error.code : 'EXEC_ERROR';
      const message = typeof payload.error?.message === 'string' ? payload.error.message : code;
      throw new RelayError(code, message);
    }
    return { result: payload.result, rawLength: socket.rawLength(answer) };
  };
}
