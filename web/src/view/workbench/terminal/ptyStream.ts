/**
 * The byte stream behind one pseudo-console view: attach from a snapshot, then live "pty-data"
 * chunks and polls, ordered by the native sequence numbers so that repeated bytes are dropped and a
 * gap is filled by a poll. Everything runs in one promise chain, so output is written in order.
 */
import { base64ToBytes } from '../../../core/device/imageBytes';

export interface PtyAttachAnswer {
  snapshot?: string;
  seq?: number;
  status?: string;
}

export interface PtyReadAnswer {
  data?: string;
  seq?: number;
  reset?: boolean;
  status?: string;
}

export interface PtyChunk {
  seq: number;
  data: Uint8Array;
  skipped: number;
}

export interface PtySource {
  attach(runId: string): Promise<PtyAttachAnswer>;
  read(runId: string, since: number): Promise<PtyReadAnswer>;
}

/** What the stream needs of the terminal widget. */
export interface PtySink {
  reset(): void;
  write(bytes: Uint8Array): void;
  /** Fits the widget to its box before an attach, so the snapshot is drawn at the right size. */
  fit(): void;
}

export interface PtyStreamHooks {
  onAttachError(error: unknown): void;
  /** Called once, with the first status that is not "running". */
  onStatus(status: string): void;
}

export class PtyStream {
  private last = 0;
  private chain: Promise<void> = Promise.resolve();
  private stopped = false;
  private exitedStatus: string | null = null;
  private attached = false;

  constructor(
    private readonly runId: string,
    private readonly source: PtySource,
    private readonly sink: PtySink,
    private readonly hooks: PtyStreamHooks,
  ) {}

  get exited(): boolean {
    return this.exitedStatus !== null;
  }

  get lastSeq(): number {
    return this.last;
  }

  /** Resolves once everything queued so far has run. */
  idle(): Promise<void> {
    return this.chain;
  }

  start(): Promise<void> {
    return this.enqueue(() => this.attach());
  }

  stop(): void {
    this.stopped = true;
  }

  chunk(chunk: PtyChunk): Promise<void> {
    return this.enqueue(async () => {
      if (!this.attached) return;
      // The chunk's bytes end at seq; anything between our last byte and the chunk's first one
      // (dropped by the sender as "skipped", or never seen) has to come from a poll.
      if (chunk.seq - chunk.data.length > this.last) return this.read();
      if (chunk.seq <= this.last) return;
      this.sink.write(chunk.data.subarray(chunk.data.length - (chunk.seq - this.last)));
      this.last = chunk.seq;
    });
  }

  poll(): Promise<void> {
    return this.enqueue(async () => {
      if (this.attached) await this.read();
    });
  }

  private enqueue(step: () => Promise<void>): Promise<void> {
    const next = this.chain.then(() => (this.stopped ? undefined : step())).catch(() => undefined);
    this.chain = next;
    return next;
  }

  private async attach(): Promise<void> {
    this.sink.fit();
    let answer: PtyAttachAnswer;
    try {
      answer = await this.source.attach(this.runId);
    } catch (error) {
      this.stopped = true;
      this.hooks.onAttachError(error);
      return;
    }
    if (this.stopped) return;
    this.sink.reset();
    if (answer.snapshot) this.sink.write(base64ToBytes(answer.snapshot));
    this.last = typeof answer.seq === 'number' ? answer.seq : 0;
    this.attached = true;
    this.noteStatus(answer.status);
  }

  private async read(): Promise<void> {
    const answer = await this.source.read(this.runId, this.last);
    if (this.stopped) return;
    if (answer.reset) {
      await this.attach();
      return;
    }
    if (typeof answer.seq === 'number' && answer.seq > this.last) {
      const bytes = answer.data ? base64ToBytes(answer.data) : new Uint8Array();
      // The answer holds the bytes after `last` up to seq; keep only what is still new.
      const fresh = bytes.subarray(Math.max(0, bytes.length - (answer.seq - this.last)));
      if (fresh.length) this.sink.write(fresh);
      this.last = answer.seq;
    }
    this.noteStatus(answer.status);
  }

  private noteStatus(status: string | undefined): void {
    if (!status || status === 'running' || this.exitedStatus !== null) return;
    this.exitedStatus = status;
    this.hooks.onStatus(status);
  }
}

/**
 * Replies the terminal widget writes by itself to a program's queries (device attributes, cursor
 * position, mode and version reports, colour answers); sending them to the process would echo them
 * into the shell as typed text.
 */
export function isTerminalReply(data: string): boolean {
  if (!data.startsWith('\x1b')) return false;
  return (
    /^\x1b\[[?>]?[\d;]*[cnR]$/.test(data) ||
    /^\x1b\[\?[\d;]*\$y$/.test(data) ||
    /^\x1bP>\|[^\x1b\x07]*\x1b\\$/.test(data) ||
    /^\x1b\]\d+;[^\x07\x1b]*(\x07|\x1b\\)$/.test(data)
  );
}
