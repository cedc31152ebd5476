import { describe, expect, it, vi } from 'vitest';
import { createBrowserLoginStore } from '../../model/service/signInHelpers';
import { browserSignInPageUrl, startBrowserSignIn } from './browserSignIn';

describe('browserSignInPageUrl', () => {
  it.each([
    ['https://svc.example', 'https://svc.example/login?client=desktop'],
    ['http://127.0.0.1:7001//', 'http://127.0.0.1:7001/login?client=desktop'],
    ['', ''],
    ['file:///etc', ''],
    ['not a url', ''],
  ])('%s → %s', (site, page) => expect(browserSignInPageUrl(site)).toBe(page));
});

describe('startBrowserSignIn', () => {
  it('waits with the value it puts in the opened address, and the link must bring that value back', async () => {
    const login = createBrowserLoginStore();
    const opened: string[] = [];
    const open = vi.fn(async (url: string) => {
      // The store already waits when the browser opens: a link that comes back at once counts.
      expect(login.getState().state.phase).toBe('waiting');
      opened.push(url);
    });
    expect(await startBrowserSignIn({ pageUrl: () => 'https://svc.example/login?client=desktop', open, login })).toBe(
      true,
    );
    const address = new URL(opened[0]!);
    expect(address.origin + address.pathname).toBe('https://svc.example/login');
    expect(address.searchParams.get('client')).toBe('desktop');
    const state = address.searchParams.get('state')!;
    expect(state).toMatch(/^[0-9a-f]{32}$/);
    expect(login.getState().claim('0'.repeat(32))).toBe(false);
    expect(login.getState().claim(null)).toBe(false);
    expect(login.getState().claim(state)).toBe(true);
    expect(login.getState().claim(state)).toBe(false);
  });

  it('a second start replaces the value; the first one no longer counts', async () => {
    const login = createBrowserLoginStore();
    const opened: string[] = [];
    const deps = { pageUrl: () => 'https://svc.example/login', open: async (u: string) => void opened.push(u), login };
    await startBrowserSignIn(deps);
    await startBrowserSignIn(deps);
    const [first, second] = opened.map((u) => new URL(u).searchParams.get('state'));
    expect(first).not.toBe(second);
    expect(login.getState().claim(first)).toBe(false);
    expect(login.getState().claim(second)).toBe(true);
  });

  it('a browser that does not open fails the sign-in with the reason and honours no link', async () => {
    const login = createBrowserLoginStore();
    let state: string | null = null;
    const open = async (u: string) => {
      state = new URL(u).searchParams.get('state');
      throw new Error('no handler for http');
    };
    await startBrowserSignIn({ pageUrl: () => 'https://svc.example/login', open, login });
    const phase = login.getState().state;
    expect(phase.phase).toBe('failed');
    expect(phase.phase === 'failed' && phase.message).toContain('no handler for http');
    expect(login.getState().claim(state)).toBe(false);
  });

  it('without a sign-in page nothing opens and nothing waits', async () => {
    const login = createBrowserLoginStore();
    const open = vi.fn(async () => undefined);
    expect(await startBrowserSignIn({ pageUrl: () => '', open, login })).toBe(false);
    expect(open).not.toHaveBeenCalled();
    expect(login.getState().state.phase).toBe('idle');
  });
});
