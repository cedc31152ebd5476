import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { type ApiClient, type AuthStore } from '../../model/service';
import { createAuthService } from '../../model/service/authService';
import { createAuthStore } from '../../model/service/authStore';
import { createSecretStore, memorySecretBackend } from '../../model/service/secretStore';
import { RuntimeTokens } from '../../model/service/runtimeTokens';
import { startServiceFixture, type FakeService } from '../../model/service/testing/fakeService';
import { PENDING_QR_CODE_KEY, QrApprovePage, cleanCodeInput, takePendingQrCode } from './QrApprovePage';
import { QrLoginView } from './QrLoginView';

let fake: FakeService;
let client: () => ApiClient;

beforeEach(async () => {
  ({ fake, client } = await startServiceFixture());
  sessionStorage.clear();
});
afterEach(async () => {
  cleanup();
  await fake.close();
});

function authFor(api: ApiClient): AuthStore {
  const secrets = createSecretStore(memorySecretBackend());
  return createAuthStore({
    api: () => api,
    service: createAuthService({ api: () => api, secrets: () => secrets }),
    tokens: new RuntimeTokens(),
    hooks: {},
    appVersion: async () => '',
    platform: () => 'linux',
  });
}

async function signedInPhone(): Promise<{ api: ApiClient; auth: AuthStore }> {
  const api = client();
  const auth = authFor(api);
  await auth.getState().login('user@example.com', 'secret', false);
  return { api, auth };
}

async function pendingRequest(): Promise<string> {
  const { ApiClient: Client, webAdapter } = await import('../../model/service');
  const desktop = new Client({ adapter: webAdapter(fake.apiBase), lang: () => 'en-US' });
  const { code } = await desktop.qrAuthCreate({ platform: 'linux', device_name: 'Work laptop', app_version: '1.5.1' });
  return code;
}

describe('QrApprovePage', () => {
  it('shows the request from a link code and approves it', async () => {
    const code = await pendingRequest();
    const { api, auth } = await signedInPhone();
    const navigate = vi.fn();
    const typedInLink = `${code.slice(0, 4).toLowerCase()}-${code.slice(4)}`;
    render(<QrApprovePage search={{ c: typedInLink, from: '/settings' }} navigate={navigate} api={api} auth={auth} />);
    await screen.findByText('Work laptop');
    expect(screen.getByText('Linux')).toBeTruthy();
    expect(screen.getByText(`${code.slice(0, 4)}-${code.slice(4)}`)).toBeTruthy();
    expect(screen.getByText('v1.5.1')).toBeTruthy();
    expect(fake.qr.get(code)!.status).toBe('scanned');
    await userEvent.click(screen.getByRole('button', { name: 'Approve' }));
    await screen.findByText('Approved. The other device is signing in.');
    expect(fake.qr.get(code)!.status).toBe('approved');
    await userEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(navigate).toHaveBeenCalledWith('/settings');
  });

  it('rejects, and a handled request offers a rescan', async () => {
    const code = await pendingRequest();
    const { api, auth } = await signedInPhone();
    const view = render(<QrApprovePage search={{ c: code }} navigate={vi.fn()} api={api} auth={auth} />);
    await userEvent.click(await screen.findByRole('button', { name: 'Reject' }));
    await screen.findByText('Rejected. The other device will not be signed in.');
    expect(fake.qr.get(code)!.status).toBe('rejected');
    view.unmount();

    render(<QrApprovePage search={{ c: code }} navigate={vi.fn()} api={api} auth={auth} />);
    await screen.findByText('This sign-in request was already handled.');
    await userEvent.click(screen.getByRole('button', { name: 'Scan another code' }));
    expect(screen.getByLabelText('Enter the code shown on the other device')).toBeTruthy();
  });

  it('manual entry refuses an incomplete code and accepts a typed one', async () => {
    const code = await pendingRequest();
    const { api, auth } = await signedInPhone();
    render(<QrApprovePage search={{}} navigate={vi.fn()} api={api} auth={auth} />);
    const input = screen.getByLabelText('Enter the code shown on the other device') as HTMLInputElement;
    await userEvent.type(input, 'ab!c');
    expect(input.value).toBe('ABC');
    await userEvent.click(screen.getByRole('button', { name: 'Continue' }));
    expect(screen.getByRole('alert').textContent).toBe('Enter all 8 characters of the code.');
    await userEvent.clear(input);
    await userEvent.type(input, code.toLowerCase());
    expect(input.value).toBe(`${code.slice(0, 4)}-${code.slice(4)}`);
    await userEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await screen.findByText('Work laptop');
  });

  it('an unknown code shows the service message with a rescan button', async () => {
    const { api, auth } = await signedInPhone();
    render(<QrApprovePage search={{ c: 'ZZZZZZZZ' }} navigate={vi.fn()} api={api} auth={auth} />);
    expect((await screen.findByRole('alert')).textContent).toBe('二维码不存在或已过期');
    expect(screen.getByRole('button', { name: 'Scan another code' })).toBeTruthy();
  });

  it('while signed out it keeps the code for after sign-in and offers the sign-in screen', async () => {
    const api = client();
    const auth = authFor(api);
    await auth.getState().bootstrap();
    const navigate = vi.fn();
    render(<QrApprovePage search={{ c: 'abcd-efgh' }} navigate={navigate} api={api} auth={auth} />);
    await userEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(navigate).toHaveBeenCalledWith('/login');
    expect(sessionStorage.getItem(PENDING_QR_CODE_KEY)).toBe('ABCDEFGH');
    expect(takePendingQrCode()).toBe('ABCDEFGH');
    expect(takePendingQrCode()).toBeUndefined();
  });

  it('cleans typed codes', () => {
    expect(cleanCodeInput('ab-cd 01ef!!gh')).toBe('ABCDOIEF');
  });
});

describe('QrLoginView', () => {
  it('shows the QR image and code, and signs in once the other device approves', async () => {
    const desktop = client();
    const auth = authFor(desktop);
    const onDone = vi.fn();
    const requester = async () => ({ platform: 'linux', device_name: 'Desktop computer', app_version: '1.5.1' });
    render(
      <QrLoginView
        api={desktop}
        site={fake.url}
        requester={requester}
        loginWithToken={(t) => auth.getState().loginWithToken(t)}
        onDone={onDone}
        pollIntervalMs={5}
      />,
    );
    const shown = await screen.findByTestId('qr-display-code');
    const code = shown.textContent!.replace('-', '');
    const image = (await screen.findByTestId('qr-image')) as HTMLImageElement;
    expect(image.src.startsWith('data:image/svg+xml')).toBe(true);
    expect(decodeURIComponent(image.src)).toContain('<svg');

    const phone = await signedInPhone();
    await act(async () => {
      await phone.api.qrAuthScan(code);
    });
    await waitFor(() =>
      expect(screen.getByTestId('qr-status').textContent).toBe('Scanned. Confirm the sign-in on the other device.'),
    );
    await act(async () => {
      await phone.api.qrAuthApprove(code);
    });
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    expect(auth.getState()).toMatchObject({ status: 'authenticated', user: { email: 'user@example.com' } });
  });

  it('a parent that re-renders with new callbacks does not start the sign-in again, and the newest signs in', async () => {
    const api = client();
    const auth = authFor(api);
    const requester = async () => ({ platform: 'linux', device_name: 'x', app_version: '' });
    const used: number[] = [];
    const onDone = vi.fn();
    // The sign-in page hands fresh functions on every render, one per key typed in its form.
    const view = (n: number) => (
      <QrLoginView
        api={api}
        site={fake.url}
        requester={requester}
        loginWithToken={(t) => {
          used.push(n);
          return auth.getState().loginWithToken(t);
        }}
        onDone={() => onDone(n)}
        pollIntervalMs={5}
      />
    );
    const shownView = render(view(0));
    const code = (await screen.findByTestId('qr-display-code')).textContent!.replace('-', '');
    for (let i = 1; i <= 3; i += 1) shownView.rerender(view(i));
    await screen.findByTestId('qr-display-code');
    expect(fake.requestsTo('/user/qr-auth/create')).toHaveLength(1);

    const phone = await signedInPhone();
    await act(async () => {
      await phone.api.qrAuthScan(code);
      await phone.api.qrAuthApprove(code);
    });
    await waitFor(() => expect(onDone).toHaveBeenCalledWith(3));
    expect(used).toEqual([3]);
    expect(auth.getState().status).toBe('authenticated');
  });

  it('an expired code offers a new one', async () => {
    fake.service.qrTtlSeconds = 120;
    render(
      <QrLoginView
        api={client()}
        site={fake.url}
        requester={async () => ({ platform: 'linux', device_name: 'x', app_version: '' })}
        loginWithToken={async () => undefined}
        pollIntervalMs={5}
      />,
    );
    const shown = await screen.findByTestId('qr-display-code');
    fake.expireQr(shown.textContent!.replace('-', ''));
    expect((await screen.findByTestId('qr-outcome')).textContent).toBe('The code has expired.');
    await userEvent.click(screen.getByRole('button', { name: 'Get a new code' }));
    await screen.findByTestId('qr-display-code');
    expect(fake.requestsTo('/user/qr-auth/create')).toHaveLength(2);
  });
});
