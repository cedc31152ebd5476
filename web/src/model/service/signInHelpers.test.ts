import { ApiError } from './client';
import { createAuthStore } from './authStore';
import type { AuthService } from './authService';
import { RuntimeTokens } from './runtimeTokens';
import { authErrorMessage, browserSignInAddress, createBrowserLoginStore, resetOnSignIn } from './signInHelpers';

it.each<[string, unknown, string]>([
  ['an ApiError', new ApiError(-6, 'Incorrect password', 's', 200), 'Incorrect password'],
  ['a failed fetch', new TypeError('Failed to fetch'), 'Network error. Check your connection and try again.'],
  ['Node fetch failure', new TypeError('fetch failed'), 'Network error. Check your connection and try again.'],
  ['an abort', new DOMException('Aborted', 'AbortError'), 'Sign-in was cancelled'],
  ['a plain error', new Error('approved without token'), 'approved without token'],
  ['a text', 'boom', 'boom'],
  ['nothing', undefined, 'Network error. Check your connection and try again.'],
])('authErrorMessage of %s', (_name, error, text) => {
  expect(authErrorMessage(error)).toBe(text);
});

it('the browser sign-in store moves through its phases and resets when the account signs in', async () => {
  const service = {
    loginWithAppToken: async () => ({ uid: 3 }),
    hasStoredCredentials: async () => false,
  } as unknown as AuthService;
  const auth = createAuthStore({
    service,
    tokens: new RuntimeTokens(),
    hooks: {},
    api: () => ({ loginSessionDescribe: async () => undefined }) as never,
  });
  const store = createBrowserLoginStore();
  resetOnSignIn(store, auth);
  store.getState().waiting();
  store.getState().tokenReceived();
  expect(store.getState().state).toEqual({ phase: 'exchanging' });
  store.getState().progress('profile');
  expect(store.getState().state).toEqual({ phase: 'exchanging', step: 'profile' });
  store.getState().fail('Incorrect password');
  expect(store.getState().state).toEqual({ phase: 'failed', message: 'Incorrect password' });
  await auth.getState().loginWithToken('t');
  expect(store.getState().state).toEqual({ phase: 'idle' });
});

test('each browser sign-in gets a fresh one-time value in its address', () => {
  const store = createBrowserLoginStore();
  const first = store.getState().waiting();
  const second = store.getState().waiting();
  expect(first).toMatch(/^[0-9a-f]{32}$/);
  expect(second).not.toBe(first);
  // Only the latest wait's value counts, and only while waiting.
  expect(store.getState().claim(first)).toBe(false);
  store.getState().reset();
  expect(store.getState().claim(second)).toBe(false);
  expect(browserSignInAddress('https://site.example/desktop-login?lang=en', second)).toBe(
    `https://site.example/desktop-login?lang=en&state=${second}`,
  );
});
