import { browserLoginStore } from '../../model/service';
import { type AccountServices, type AuthStatus } from '../services';
import { dismissAllToasts } from '../../core/testing/toasts';
import { currentToasts } from '../../core/toast';
import { signInWithDeepLinkToken } from './signInWithToken';

const logins: string[] = [];
/** The account the sign-in link is handed. */
let current: AccountServices;

function account(status: AuthStatus, outcome: 'ok' | 'fail'): AccountServices {
  return {
    status: () => status,
    user: () => (status === 'authenticated' ? { email: 'me@example.com' } : null),
    subscribe: () => () => undefined,
    login: async () => ({}),
    loginWithToken: async (token, onStep) => {
      logins.push(token);
      onStep?.('profile');
      expect(browserLoginStore.getState().state).toEqual({ phase: 'exchanging', step: 'profile' });
      if (outcome === 'fail') throw new Error('Token expired');
      return {};
    },
    logout: async () => undefined,
  };
}

const deps = (confirm = vi.fn(async () => true)) => ({ navigateHome: vi.fn(), confirmSwitch: confirm });

afterEach(() => {
  logins.length = 0;
  dismissAllToasts();
  browserLoginStore.getState().reset();
});

describe('sign-in link', () => {
  test('a good token of the sign-in this app started signs in and goes home', async () => {
    current = account('anonymous', 'ok');
    const d = deps();
    await signInWithDeepLinkToken('a'.repeat(32), browserLoginStore.getState().waiting(), {
      ...d,
      account: current,
    });
    expect(d.navigateHome).toHaveBeenCalledOnce();
    expect(d.confirmSwitch).not.toHaveBeenCalled();
    expect(browserLoginStore.getState().state.phase).toBe('idle');
  });

  test('a failure shows on the sign-in page, or as a toast when already signed in', async () => {
    current = account('anonymous', 'fail');
    const d = deps();
    await signInWithDeepLinkToken('b'.repeat(32), browserLoginStore.getState().waiting(), {
      ...d,
      account: current,
    });
    expect(browserLoginStore.getState().state).toEqual({ phase: 'failed', message: 'Token expired' });
    current = account('authenticated', 'fail');
    await signInWithDeepLinkToken('c'.repeat(32), browserLoginStore.getState().waiting(), {
      ...d,
      account: current,
    });
    expect(browserLoginStore.getState().state.phase).toBe('idle');
    expect(currentToasts().map((t) => [t.tone, t.title, t.description])).toEqual([
      ['danger', 'Authorization sign-in failed', 'Token expired'],
    ]);
    expect(d.navigateHome).not.toHaveBeenCalled();
  });

  // What a web page can do: open a link with a token of its own account, whenever it likes.
  test.each([
    ['no sign-in under way and no value', false, null],
    ['no sign-in under way, a made-up value', false, 'f'.repeat(32)],
    ['a sign-in under way, no value', true, null],
    ['a sign-in under way, another value', true, '0'.repeat(32)],
  ])('a link is ignored with %s', async (_, started, state) => {
    current = account('authenticated', 'ok');
    if (started) browserLoginStore.getState().waiting();
    const d = deps();
    await signInWithDeepLinkToken('d'.repeat(32), state, { ...d, account: current });
    expect(logins).toEqual([]);
    expect(d.confirmSwitch).not.toHaveBeenCalled();
    expect(currentToasts().map((t) => [t.tone, t.title])).toEqual([
      ['warn', 'A sign-in link was ignored: it does not belong to a browser sign-in started in this app'],
    ]);
  });

  test('the one-time value is good once: the same link again is ignored', async () => {
    current = account('anonymous', 'ok');
    const value = browserLoginStore.getState().waiting();
    await signInWithDeepLinkToken('e'.repeat(32), value, { ...deps(), account: current });
    browserLoginStore.getState().waiting();
    await signInWithDeepLinkToken('e'.repeat(32), value, { ...deps(), account: current });
    expect(logins).toEqual(['e'.repeat(32)]);
  });

  test('signed in, the account switches only when the user says so', async () => {
    current = account('authenticated', 'ok');
    const no = deps(vi.fn(async () => false));
    await signInWithDeepLinkToken('1'.repeat(32), browserLoginStore.getState().waiting(), {
      ...no,
      account: current,
    });
    expect(no.confirmSwitch).toHaveBeenCalledWith({
      title: 'Switch account?',
      message: 'You are signed in as me@example.com. Sign in with the account from the browser instead?',
      ok: 'Switch account',
      cancel: 'Stay signed in',
    });
    expect(logins).toEqual([]);
    expect(browserLoginStore.getState().state.phase).toBe('idle');
    const yes = deps();
    await signInWithDeepLinkToken('2'.repeat(32), browserLoginStore.getState().waiting(), {
      ...yes,
      account: current,
    });
    expect(logins).toEqual(['2'.repeat(32)]);
    expect(yes.navigateHome).toHaveBeenCalledOnce();
  });
});
