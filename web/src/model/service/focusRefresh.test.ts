import { describe, expect, it } from 'vitest';
import { FocusRefresh } from './focusRefresh';

function setup(options: { catalogFails?: boolean } = {}) {
  let clock = 1_000_000;
  const calls = { account: 0, catalog: 0 };
  let focus: ((focused: boolean) => void) | null = null;
  const refresher = new FocusRefresh({
    signedIn: () => true,
    refreshAccount: async () => void (calls.account += 1),
    refreshCatalog: async () => {
      calls.catalog += 1;
      if (options.catalogFails) throw new Error('catalog unavailable');
    },
    now: () => clock,
  });
  const stop = refresher.install(async (handler) => {
    focus = handler;
    return () => void (focus = null);
  });
  return {
    refresher,
    calls,
    stop,
    advance: (ms: number) => void (clock += ms),
    focus: async (focused = true) => {
      focus?.(focused);
      await new Promise((resolve) => setTimeout(resolve, 0));
    },
    listening: () => focus !== null,
  };
}

describe('refreshing on focus', () => {
  it('focusing the window twice within 5 minutes refreshes the account once', async () => {
    const s = setup();
    await new Promise((resolve) => setTimeout(resolve, 0));
    await s.focus();
    s.advance(4 * 60_000);
    await s.focus();
    await s.focus(false);
    expect(s.calls.account).toBe(1);
    s.advance(60_000);
    await s.focus();
    expect(s.calls.account).toBe(2);
    s.stop();
    expect(s.listening()).toBe(false);
  });

  it.each([
    // [occasion, wait after a first refresh, whether the account and the catalog refresh again]
    ['modelPicker', 60_000, true, true],
    ['modelPicker', 30_000, false, true],
    ['composerFocus', 2 * 60_000, false, true],
    ['composerFocus', 3 * 60_000, true, true],
    ['turnEnd', 59_000, false, false],
  ] as const)('%s %i ms later: account %s, catalog %s', async (policy, wait, account, catalog) => {
    const s = setup();
    await s.refresher.refresh(policy);
    s.advance(wait);
    await s.refresher.refresh(policy);
    expect(s.calls).toEqual({ account: account ? 2 : 1, catalog: catalog ? 2 : 1 });
  });

  it('a failed catalog fetch is not tried again within 30 s', async () => {
    const s = setup({ catalogFails: true });
    await s.refresher.refresh('modelPicker');
    s.advance(29_000);
    await s.refresher.refresh('modelPicker');
    expect(s.calls.catalog).toBe(1);
    s.advance(1_000);
    await s.refresher.refresh('modelPicker');
    expect(s.calls.catalog).toBe(2);
  });
});

describe('occasions', () => {
  it('serve the composer, the model picker and turn ends by their own ages, in the background', async () => {
    const s = setup();
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    try {
      s.refresher.occasion('composerFocus');
      await settle();
      expect(s.calls.account).toBe(1);
      s.advance(2 * 60_000);
      // Within 3 minutes of the last read: the composer leaves the account; the picker's minute has passed.
      s.refresher.occasion('composerFocus');
      await settle();
      expect(s.calls.account).toBe(1);
      s.refresher.occasion('modelPicker');
      await settle();
      expect(s.calls.account).toBe(2);
      s.advance(4 * 60_000);
      s.refresher.occasion('turnEnd');
      await settle();
      expect(s.calls.account).toBe(2);
    } finally {
      s.stop();
    }
  });

  it('swallow a failed refresh, which the next occasion tries again', async () => {
    let accountCalls = 0;
    const refresher = new FocusRefresh({
      signedIn: () => true,
      refreshAccount: async () => {
        accountCalls += 1;
        throw new Error('offline');
      },
    });
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    refresher.occasion('turnEnd');
    await settle();
    refresher.occasion('turnEnd');
    await settle();
    expect(accountCalls).toBe(2);
  });
});
