import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { dismissAllToasts } from '../../core/testing/toasts';
import { currentToasts } from '../../core/toast';
import { AutostartSection, type AutostartApi } from './AutostartSection';

// A launch-at-login facility that answers as told and reports changes like the native side.
function facility(setAnswer: (wanted: boolean) => Promise<boolean>) {
  let listener: (on: boolean) => void = () => undefined;
  let state = false;
  const api: AutostartApi = {
    status: vi.fn(async () => state),
    set: vi.fn(async (wanted: boolean) => {
      try {
        state = await setAnswer(wanted);
        return state;
      } finally {
        listener(state);
      }
    }),
    listen: async (handler) => {
      listener = handler;
      return () => (listener = () => undefined);
    },
  };
  return { api, emit: (on: boolean) => listener(on) };
}

const toggle = () => screen.getByTestId('settings-autostart') as HTMLInputElement;

describe('the launch-at-login switch', () => {
  beforeEach(() => dismissAllToasts());

  test('stays disabled until the state is read, then follows the tray through the event', async () => {
    const { api, emit } = facility(async (w) => w);
    render(<AutostartSection api={api} />);
    expect(toggle().disabled).toBe(true);
    await waitFor(() => expect(toggle().disabled).toBe(false));
    expect(toggle().checked).toBe(false);
    act(() => emit(true));
    expect(toggle().checked).toBe(true);
  });

  test.each([
    [true, "Couldn't enable launch at login"],
    [false, "Couldn't disable launch at login"],
  ])('an answer other than the wish (turning on: %s) shows it and says so', async (wanted, title) => {
    const { api, emit } = facility(async (w) => !w);
    render(<AutostartSection api={api} onSaved={() => undefined} />);
    await waitFor(() => expect(toggle().disabled).toBe(false));
    if (!wanted) act(() => emit(true));
    await userEvent.click(toggle());
    await waitFor(() => expect(currentToasts()).toHaveLength(1));
    expect(currentToasts()[0]).toMatchObject({
      tone: 'danger',
      title,
      description: "The system didn't accept the login item change. Try again later",
    });
    expect(toggle().checked).toBe(!wanted);
  });

  test('a refused change shows the facility message and reads the state again', async () => {
    const { api } = facility(async () => Promise.reject(new Error('cannot create /home/u/.config/autostart')));
    render(<AutostartSection api={api} />);
    await waitFor(() => expect(toggle().disabled).toBe(false));
    await userEvent.click(toggle());
    await waitFor(() => expect(currentToasts()).toHaveLength(1));
    expect(currentToasts()[0]).toMatchObject({
      tone: 'danger',
      title: 'Failed to change launch at login',
      description: 'cannot create /home/u/.config/autostart',
    });
    expect(api.status).toHaveBeenCalledTimes(2);
    expect(toggle().checked).toBe(false);
  });

  test('a change the system accepted gives the saved notice', async () => {
    const { api } = facility(async (w) => w);
    const saved = vi.fn();
    render(<AutostartSection api={api} onSaved={saved} />);
    await waitFor(() => expect(toggle().disabled).toBe(false));
    await userEvent.click(toggle());
    await waitFor(() => expect(saved).toHaveBeenCalledTimes(1));
    expect(toggle().checked).toBe(true);
    expect(currentToasts()).toHaveLength(0);
  });
});
