import type { Pacing } from './limits';

/** Byte pacing: reserve before sending or fetching, settle with what the frame really weighed. */
export class TokenBucket {
  readonly rate: number;
  readonly burst: number;
  private tokens: number;
  private last: number;

  constructor(
    pacing: Pacing = { rate: 655_360, burst: 1_048_576 },
    private readonly now: () => number = Date.now,
  ) {
    this.rate = pacing.rate;
    this.burst = pacing.burst;
    this.tokens = pacing.burst;
    this.last = now();
  }

  private refill(): void {
    const at = this.now();
    const elapsed = Math.max(0, at - this.last) / 1000;
    this.last = at;
    this.tokens = Math.min(this.burst, this.tokens + elapsed * this.rate);
  }

  /** Takes `bytes`; answers how many milliseconds to wait before using them. */
  reserve(bytes: number): number {
    this.refill();
    this.tokens -= bytes;
    if (this.tokens >= 0) return 0;
    return Math.ceil((-this.tokens / this.rate) * 1000);
  }

  /** Corrects a reservation once the real size is known. */
  settle(reserved: number, actual: number): void {
    this.refill();
    this.tokens = Math.min(this.burst, this.tokens + reserved - actual);
  }

  available(): number {
    this.refill();
    return this.tokens;
  }
}
