/** A background shell run or monitor started from this page. */
export interface BackgroundRun {
  runId: string;
  kind: 'background' | 'monitor';
  description: string;
  command: string;
  sessionId: string;
  wakeAgent: boolean;
  /** Monitors with a line filter. */
  pattern?: string;
  startedAt: number;
}

/** The page-wide list of background runs, so views and notifications can name them. */
export class BackgroundRunList {
  private readonly runs = new Map<string, BackgroundRun>();
  private readonly listeners = new Set<() => void>();

  private notify(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (error) {
        console.error('[background-runs] listener failed', error);
      }
    }
  }

  register(record: BackgroundRun): void {
    this.runs.set(record.runId, { ...record });
    this.notify();
  }

  remove(runId: string): void {
    if (!this.runs.delete(runId)) return;
    this.notify();
  }

  get(runId: string): BackgroundRun | undefined {
    return this.runs.get(runId);
  }

  list(): BackgroundRun[] {
    return [...this.runs.values()];
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }
}

/** The page's background run list. */
export const backgroundRuns = new BackgroundRunList();
