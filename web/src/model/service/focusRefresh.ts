/**
 * Keeps the account and the model catalog fresh when the user comes back: on window focus, when
 * the composer or the model picker is focused, and after a turn. Each occasion has its own age
 * limit, so a burst of focus changes refreshes once.
 */

export type RefreshPolicy = 'windowFocus' | 'composerFocus' | 'modelPicker' | 'turnEnd';

const MINUTE = 60_000;

/** How old the account may be before each occasion refreshes it. */
export const ACCOUNT_MAX_AGE: Readonly<Record<RefreshPolicy, number>> = {
  windowFocus: 5 * MINUTE,
  composerFocus: 3 * MINUTE,
  modelPicker: MINUTE,
  turnEnd: 5 * MINUTE,
};

/** How old the model catalog may be before each occasion refreshes it. */
export const CATALOG_MAX_AGE: Readonly<Record<RefreshPolicy, number>> = {
  windowFocus: MINUTE,
  composerFocus: MINUTE,
  modelPicker: 30_000,
  turnEnd: MINUTE,
};

/** A failed catalog fetch is not retried sooner than this. */
export const CATALOG_FAILURE_PAUSE_MS = 30_000;

export interface FocusRefreshDeps {
  signedIn(): boolean;
  refreshAccount(): Promise<void>;
  refreshCatalog?(): Promise<void>;
  now?: () => number;
}

/** What the composer, the model picker and turn ends ask of the page's refresher. */
export interface OccasionRefresh {
  /** Refreshes what `policy` finds too old, in the background; a failure waits for the next occasion. */
  occasion(policy: RefreshPolicy): void;
}

export class FocusRefresh implements OccasionRefresh {
  private accountAt = Number.NEGATIVE_INFINITY;
  private catalogAt = Number.NEGATIVE_INFINITY;
  private catalogFailedAt = Number.NEGATIVE_INFINITY;
  private account: Promise<void> | null = null;
  private catalog: Promise<void> | null = null;
  private readonly now: () => number;

  constructor(private readonly deps: FocusRefreshDeps) {
    this.now = deps.now ?? Date.now;
  }

  /** Refreshes what is older than the occasion allows; answers when those refreshes ended. */
  async refresh(policy: RefreshPolicy): Promise<void> {
    if (!this.deps.signedIn()) return;
    const now = this.now();
    const work: Promise<void>[] = [];
    if (!this.account && now - this.accountAt >= ACCOUNT_MAX_AGE[policy]) {
      this.accountAt = now;
      const account = this.deps
        .refreshAccount()
        .catch(() => {
          // A failed refresh may be tried again at the next occasion.
          this.accountAt = Number.NEGATIVE_INFINITY;
        })
        .finally(() => {
          this.account = null;
        });
      this.account = account;
      work.push(account);
    }
    const refreshCatalog = this.deps.refreshCatalog;
    if (
      refreshCatalog &&
      !this.catalog &&
      now - this.catalogAt >= CATALOG_MAX_AGE[policy] &&
      now - this.catalogFailedAt >= CATALOG_FAILURE_PAUSE_MS
    ) {
      const catalog = refreshCatalog()
        .then(
          () => void (this.catalogAt = this.now()),
          () => void (this.catalogFailedAt = this.now()),
        )
        .finally(() => {
          this.catalog = null;
        });
      this.catalog = catalog;
      work.push(catalog);
    }
    await Promise.all(work);
  }

  occasion(policy: RefreshPolicy): void {
    void this.refresh(policy).catch(() => undefined);
  }

  /**
   * Refreshes on window focus: `listenFocus` reports the window's focus (the native "window-focus"
   * event), and the page becoming visible counts too. Answers the stop.
   */
  install(listenFocus: (handler: (focused: boolean) => void) => Promise<() => void>): () => void {
    let stopped = false;
    let unlisten: (() => void) | null = null;
    void listenFocus((focused) => {
      if (focused) void this.refresh('windowFocus');
    })
      .then((off) => {
        if (stopped) off();
        else unlisten = off;
      })
      .catch(() => undefined);
    const onVisible = () => {
      if (document.visibilityState === 'visible') void this.refresh('windowFocus');
    };
    if (typeof document !== 'undefined') document.addEventListener('visibilitychange', onVisible);
    return () => {
      stopped = true;
      unlisten?.();
      if (typeof document !== 'undefined') document.removeEventListener('visibilitychange', onVisible);
    };
  }
}
