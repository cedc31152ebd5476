import { createStore } from 'zustand/vanilla';
import { t } from '../../core/i18n/i18n';
import { isAbortError } from '../errors';
import { ApiError } from './client';
import type { AuthStore } from './authStore';

const NETWORK_WORDS = /failed to fetch|load failed|networkerror|network request failed|fetch failed/i;

/** The text to show for a failed sign-in. */
export function authErrorMessage(error: unknown): string {
  if (error instanceof ApiError) return error.message;
  if (isAbortError(error)) return t('account:signIn.cancelled');
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  if (!message || NETWORK_WORDS.test(message)) return t('account:signIn.network');
  return message;
}

export type BrowserLoginPhase =
  | { phase: 'idle' }
  | { phase: 'waiting' }
  | { phase: 'exchanging'; step?: string }
  | { phase: 'failed'; message: string };

export interface BrowserLoginState {
  state: BrowserLoginPhase;
  tokenReceived(): void;
  progress(step: string): void;
  fail(message: string): void;
  reset(): void;
  /**
   * The user opened the browser sign-in page and waits for its link: answers the one-time value
   * this app puts in that page's address (`browserSignInAddress`), which the link must carry back.
   */
  waiting(): string;
  /**
   * Whether `value` is the one-time value of the browser sign-in this app is waiting for. A match
   * uses it up, so a link is honoured once; any web page can open a sign-in link, and without
   * this check it would switch the app to whatever account the page chose.
   */
  claim(value: string | null | undefined): boolean;
}

const ONE_TIME_BYTES = 16;

function oneTimeValue(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(ONE_TIME_BYTES));
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

/** The browser sign-in page's address with the one-time value as its parameter "state". */
export function browserSignInAddress(base: string, value: string): string {
  const url = new URL(base);
  url.searchParams.set('state', value);
  return url.href;
}

/** The browser (deep-link) sign-in progress; once followed, it resets itself when the account signs in. */
export function createBrowserLoginStore() {
  let expected: string | null = null;
  const store = createStore<BrowserLoginState>()((set, get) => ({
    state: { phase: 'idle' },
    waiting: () => {
      expected = oneTimeValue();
      set({ state: { phase: 'waiting' } });
      return expected;
    },
    claim: (value) => {
      if (!expected || get().state.phase !== 'waiting' || typeof value !== 'string' || value !== expected) return false;
      expected = null;
      return true;
    },
    tokenReceived: () => set({ state: { phase: 'exchanging' } }),
    progress: (step) => set({ state: { phase: 'exchanging', step } }),
    fail: (message) => set({ state: { phase: 'failed', message } }),
    reset: () => {
      expected = null;
      set({ state: { phase: 'idle' } });
    },
  }));
  return store;
}

export type BrowserLoginStore = ReturnType<typeof createBrowserLoginStore>;

/** Resets the browser sign-in once `auth` signs in; answers the unsubscribe. */
export function resetOnSignIn(login: BrowserLoginStore, auth: Pick<AuthStore, 'subscribe'>): () => void {
  return auth.subscribe((next, previous) => {
    if (next.status === 'authenticated' && previous.status !== 'authenticated') login.getState().reset();
  });
}

export const browserLoginStore = createBrowserLoginStore();
