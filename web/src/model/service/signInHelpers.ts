import { createStore } from 'zustand/vanilla';
import { t } from '../../core/i18n/i18n';
import { isAbortError } from '../errors';
import { ApiError } from './client';
import { useAuthStore, type AuthStore } from './authStore';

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
  /** The user opened the browser sign-in page and waits for its link. */
  waiting(): void;
}

/** The browser (deep-link) sign-in progress; resets itself once the account is signed in. */
export function createBrowserLoginStore(auth: AuthStore = useAuthStore) {
  const store = createStore<BrowserLoginState>()((set) => ({
    state: { phase: 'idle' },
    waiting: () => set({ state: { phase: 'waiting' } }),
    tokenReceived: () => set({ state: { phase: 'exchanging' } }),
    progress: (step) => set({ state: { phase: 'exchanging', step } }),
    fail: (message) => set({ state: { phase: 'failed', message } }),
    reset: () => set({ state: { phase: 'idle' } }),
  }));
  auth.subscribe((next, previous) => {
    if (next.status === 'authenticated' && previous.status !== 'authenticated') store.getState().reset();
  });
  return store;
}

export const browserLoginStore = createBrowserLoginStore();
