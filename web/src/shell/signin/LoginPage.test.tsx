import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  RouterProvider,
} from '@tanstack/react-router';
import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { PENDING_QR_CODE_KEY } from '../account/QrApprovePage';
import { LoginPage } from './LoginPage';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

// After signing in, the page goes on to the QR approval of a code kept while signed out, once.

async function signInAt() {
  let status: 'anonymous' | 'authenticated' = 'anonymous';
  const listeners = new Set<() => void>();
  const services = shellRoot.shell();
  shellRoot.install({
    account: {
      ...services.account,
      status: () => status,
      subscribe: (listener: () => void) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
      login: async () => {
        status = 'authenticated';
        for (const listener of listeners) listener();
      },
    },
    components: { ...services.components, QrLogin: () => null },
  } as never);
  const root = createRootRoute({ component: Outlet });
  const login = createRoute({ getParentRoute: () => root, path: '/login', component: LoginPage });
  const home = createRoute({ getParentRoute: () => root, path: '/', component: () => <p>home</p> });
  const qr = createRoute({
    getParentRoute: () => root,
    path: '/qr-auth',
    validateSearch: (search: Record<string, unknown>) => ({ c: typeof search.c === 'string' ? search.c : '' }),
    component: function Qr() {
      return <p data-testid="qr-code">{qr.useSearch().c}</p>;
    },
  });
  const router = createRouter({
    routeTree: root.addChildren([login, home, qr]),
    history: createMemoryHistory({ initialEntries: ['/login'] }),
  });
  await act(async () => {
    render(<RouterProvider router={router} />, { wrapper: shellRoot.Wrapper });
  });
  await userEvent.type(await screen.findByTestId('login-email'), 'user@example.com');
  await userEvent.type(screen.getByTestId('login-password'), 'secret');
  await userEvent.click(screen.getByTestId('login-submit'));
  return router;
}

afterEach(() => {
  cleanup();
  act(() => shellRoot.reset());
  sessionStorage.clear();
});

test('a code kept before signing in is taken up by the QR approval page, and only once', async () => {
  sessionStorage.setItem(PENDING_QR_CODE_KEY, 'ABCD2345');
  const router = await signInAt();
  expect((await screen.findByTestId('qr-code')).textContent).toBe('ABCD2345');
  expect(router.state.location.pathname).toBe('/qr-auth');
  expect(sessionStorage.getItem(PENDING_QR_CODE_KEY)).toBeNull();
});

test('without a kept code, signing in goes home', async () => {
  const router = await signInAt();
  expect(await screen.findByText('home')).toBeTruthy();
  expect(router.state.location.pathname).toBe('/');
});
