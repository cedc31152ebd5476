/**
 * Pull-to-refresh on phones: the gesture's arithmetic and states, and the refresh it starts, which
 * runs once at a time and shows for at least 450 ms.
 */

export const PULL_MAX = 96;
export const PULL_ARM = 56;
export const PULL_HOLD = 44;
const DIRECTION_PX = 6;
export const REFRESH_MIN_MS = 450;

export type PullState = 'idle' | 'pulling' | 'armed' | 'refreshing';

/** Half the finger's travel, capped. */
export function pullDistance(travel: number): number {
  return Math.min(PULL_MAX, Math.max(0, travel / 2));
}

export function pullStateFor(distance: number): PullState {
  if (distance >= PULL_ARM) return 'armed';
  return distance > 0 ? 'pulling' : 'idle';
}

export type PullMove = { kind: 'wait' } | { kind: 'drop' } | { kind: 'pull'; distance: number; state: PullState };

/** One touch from the top of the list: undecided for the first 6 px, then a downward pull or nothing. */
export class PullGesture {
  private start: { x: number; y: number } | null = null;
  private vertical = false;
  private distance = 0;

  /** Starts only for a single touch while the list is scrolled to the top. */
  begin(touches: number, scrollTop: number, x: number, y: number): boolean {
    this.start = touches === 1 && scrollTop <= 0 ? { x, y } : null;
    this.vertical = false;
    this.distance = 0;
    return this.start !== null;
  }

  move(x: number, y: number): PullMove {
    if (!this.start) return { kind: 'drop' };
    const dx = x - this.start.x;
    const dy = y - this.start.y;
    if (!this.vertical) {
      if (Math.max(Math.abs(dx), Math.abs(dy)) < DIRECTION_PX) return { kind: 'wait' };
      if (!(dy > 0 && dy > Math.abs(dx))) {
        this.start = null;
        return { kind: 'drop' };
      }
      this.vertical = true;
    }
    this.distance = pullDistance(dy);
    return { kind: 'pull', distance: this.distance, state: pullStateFor(this.distance) };
  }

  /** Whether the release starts a refresh (else the indicator springs back). */
  end(): boolean {
    const refresh = this.start !== null && this.vertical && this.distance >= PULL_ARM;
    this.start = null;
    this.vertical = false;
    this.distance = 0;
    return refresh;
  }
}

export interface PanelRefresh {
  refreshing(): boolean;
  refresh(): Promise<void>;
  subscribe(listener: () => void): () => void;
}

/** Shared refresh runs: a call during a run answers that run; failures are silent. */
export function createPanelRefresh(
  run: () => Promise<unknown>,
  wait: (ms: number) => Promise<void> = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
): PanelRefresh {
  let running: Promise<void> | null = null;
  const listeners = new Set<() => void>();
  const emit = () => {
    for (const listener of [...listeners]) listener();
  };
  return {
    refreshing: () => running !== null,
    refresh() {
      if (running) return running;
      running = (async () => {
        try {
          await Promise.all([run().catch(() => undefined), wait(REFRESH_MIN_MS)]);
        } finally {
          running = null;
          emit();
        }
      })();
      emit();
      return running;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
