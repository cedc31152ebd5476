import { browserLoginStore } from '../../model/service';
import { installShellServices, resetShellServices, type AccountServices, type AuthStatus } from '../services';
import { _resetToastsForTest, currentToasts } from '../ui/toast';
import { signInWithDeepLinkToken } from './signInWithToken';

function account(status: AuthStatus, outcome: 'ok' | 'fail'): AccountServices {
  return {
    status: () => status,
    user: () => null,
    subscribe: () => () => undefined,
    login: async () => ({}),
    loginWithToken: async (_token, onStep) => {
      onStep?.('profile');
      expect(browserLoginStore.getState().state).toEqual({ phase: 'exchanging', step: 'profile' });
      if (outcome === 'fail') throw new Error('Token expired');
      return {};
    },
    logout: async () => undefined,
  };
}

afterEach(() => {
  resetShellServices();
  _resetToastsForTest();
  browserLoginStore.getState().reset();
});

describe('sign-in link', () => {
  test('a good token signs in and goes home', async () => {
    installShellServices({ account: account('anonymous', 'ok') });
    const home = vi.fn();
    await signInWithDeepLinkToken('a'.repeat(32), home);
    expect(home).toHaveBeenCalledOnce();
    expect(browserLoginStore.getState().state.phase).toBe('idle');
  });

  test('a failure shows on the sign-in page, or as a toast when already signed in', async () => {
    installShellServices({ account: account('anonymous', 'fail') });
    const home = vi.fn();
    await signInWithDeepLinkToken('b'.repeat(32), home);
    expect(browserLoginStore.getState().state).toEqual({ phase: 'failed', message: 'Token expired' });
    installShellServices({ account: account('authenticated', 'fail') });
    await signInWithDeepLinkToken('c'.repeat(32), home);
    expect(browserLoginStore.getState().state.phase).toBe('idle');
    expect(currentToasts().map((t) => [t.tone, t.title, t.description])).toEqual([
      ['danger', 'Authorization sign-in failed', 'Token expired'],
    ]);
    expect(home).not.toHaveBeenCalled();
  });
});
