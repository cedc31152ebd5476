/** What conversations started through session_dispatch: process-wide, kept in memory only. */

const MAX_RECORDS = 100;

export interface DispatchRecord {
  sessionId: string;
  parentSessionId: string;
  kind: 'create' | 'send';
  title: string;
  startedAt: number;
  finishedAt?: number;
  status: 'running' | 'done' | 'failed' | 'stopped';
  reported: boolean;
  outcome?: { error?: string };
  seq: number;
  /** This tool asked the turn to stop; its end counts as stopped. */
  stopRequested?: boolean;
}

/** What conversations started: process-wide, in memory only. */
export class DispatchRegistry {
  private readonly records = new Map<string, DispatchRecord>();
  private readonly listeners = new Set<() => void>();
  private seq = 0;

  add(record: Omit<DispatchRecord, 'seq' | 'reported' | 'status'>): DispatchRecord {
    if (this.records.size >= MAX_RECORDS) {
      const finished = [...this.records.values()].filter((r) => r.status !== 'running').sort((a, b) => a.seq - b.seq);
      for (const old of finished) {
        if (this.records.size < MAX_RECORDS) break;
        this.records.delete(old.sessionId);
      }
    }
    this.records.delete(record.sessionId);
    const full: DispatchRecord = { ...record, status: 'running', reported: false, seq: (this.seq += 1) };
    this.records.set(record.sessionId, full);
    this.notify();
    return full;
  }

  finish(sessionId: string, seq: number, outcome: { error?: string; stopped?: boolean }, at: number): void {
    const record = this.records.get(sessionId);
    if (!record || record.seq !== seq) return;
    record.status = outcome.stopped || record.stopRequested ? 'stopped' : outcome.error ? 'failed' : 'done';
    record.finishedAt = at;
    record.outcome = outcome.error ? { error: outcome.error } : {};
    this.notify();
  }

  markStopRequested(sessionId: string): void {
    const record = this.records.get(sessionId);
    if (record) record.stopRequested = true;
  }

  get(sessionId: string): DispatchRecord | undefined {
    return this.records.get(sessionId);
  }

  /** The records a conversation started, newest first. */
  childrenOf(parent: string): DispatchRecord[] {
    return [...this.records.values()].filter((r) => r.parentSessionId === parent).sort((a, b) => b.seq - a.seq);
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

export const dispatchRegistry = new DispatchRegistry();
