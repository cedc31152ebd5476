import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { uiStore } from '../../core/settings/uiStore';
import { RemoteControlSection } from '../remote/RemoteControlSection';
import { type AccountServices } from '../services';
import { AccountTab } from './AccountTab';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

afterEach(() => {
  cleanup();
  shellRoot.reset();
  uiStore.setState({ remoteControlEnabled: false, remoteDeviceName: '' });
});

function signedIn(user: ReturnType<AccountServices['user']>) {
  const logout = vi.fn(async () => undefined);
  shellRoot.install({
    account: {
      status: () => (user ? 'authenticated' : 'unauthenticated'),
      user: () => user,
      subscribe: () => () => undefined,
      login: async () => ({}),
      loginWithToken: async () => ({}),
      logout,
    } as AccountServices,
  });
  return logout;
}

describe('the account tab', () => {
  test('shows who is signed in with the balance, signs out, and switches remote control', async () => {
    const logout = signedIn({ email: 'ada@example.com', tokens: 12345 });
    render(<AccountTab />, { wrapper: shellRoot.Wrapper });
    expect(screen.getByTestId('settings-account-email').textContent).toBe('ada@example.com');
    expect(screen.getByTestId('settings-account-credits').textContent).toContain('12,345');
    const allow = screen.getByRole('checkbox', { name: /Allow remote control/ });
    expect((allow as HTMLInputElement).checked).toBe(false);
    await userEvent.click(allow);
    expect(uiStore.getState().remoteControlEnabled).toBe(true);
    await userEvent.click(allow);
    expect(uiStore.getState().remoteControlEnabled).toBe(false);
    await userEvent.click(screen.getByTestId('settings-account-signout'));
    expect(logout).toHaveBeenCalledOnce();
  });

  test('signed out it says so and keeps the remote switch', () => {
    signedIn(null);
    render(<AccountTab />, { wrapper: shellRoot.Wrapper });
    expect(screen.getByTestId('settings-account-signed-out')).toBeTruthy();
    expect(screen.queryByTestId('settings-account-signout')).toBeNull();
    expect(screen.getByTestId('settings-allow-remote')).toBeTruthy();
  });
});

describe("this computer's name for other devices", () => {
  test('is stored normalised once the field is left; empty falls back to the account name', async () => {
    signedIn({ email: 'ada@example.com' });
    render(<RemoteControlSection />, { wrapper: shellRoot.Wrapper });
    const field = screen.getByTestId('remote-device-name') as HTMLInputElement;
    expect(field.placeholder).toMatch(/^ada's /);
    await userEvent.type(field, '  Build   box   in the   lab with a very long name here ');
    expect(uiStore.getState().remoteDeviceName).toBe('');
    await userEvent.tab();
    expect(uiStore.getState().remoteDeviceName).toBe('Build box in the lab with a very');
    expect(field.value).toBe('Build box in the lab with a very');
    await userEvent.clear(field);
    await userEvent.keyboard('{Enter}');
    expect(uiStore.getState().remoteDeviceName).toBe('');
  });
});
