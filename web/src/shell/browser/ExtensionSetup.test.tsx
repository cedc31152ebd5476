import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { capabilitiesStore } from '../../core/host/nativeHost';
import { requestExtensionSetup } from '../../agent/browser/extensionSetup';
import { FakeShell } from '../../../test/fakeShell';
import { BrowserSection } from './BrowserSection';
import { ExtensionSetupHost } from './ExtensionSetupDialog';

let shell: FakeShell;
let status: { extension: boolean; browsers: string[]; extension_folder: string };

beforeEach(() => {
  vi.useFakeTimers();
  shell = new FakeShell();
  status = { extension: false, browsers: [], extension_folder: '/home/u/.quorvik/chrome-extension' };
  shell.on('browser_status', () => ({ ...status }));
});

afterEach(() => {
  vi.useRealTimers();
});

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));

describe('the extension setup dialog', () => {
  test('polls the status every 1.5 s and answers true once the extension connects', async () => {
    render(<ExtensionSetupHost />);
    let answer: boolean | undefined;
    act(() => {
      void requestExtensionSetup({ reason: 'to read your mail' }).then((a) => (answer = a));
    });
    await flush();
    expect(screen.getByTestId('extension-setup-reason').textContent).toBe('to read your mail');
    expect(screen.getByTestId('extension-setup-steps').textContent).toContain('/home/u/.quorvik/chrome-extension');
    expect(shell.callsOf('browser_status')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(shell.callsOf('browser_status')).toHaveLength(2);
    status.extension = true;
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(answer).toBe(true);
    expect(screen.queryByTestId('extension-setup')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(6000));
    expect(shell.callsOf('browser_status')).toHaveLength(3);
  });

  test('offers chrome and edge when no browsers are known, one per listed kind otherwise', async () => {
    render(<ExtensionSetupHost />);
    act(() => {
      void requestExtensionSetup({ reason: '' });
    });
    await flush();
    expect(screen.getAllByTestId(/^extension-install-/).map((b) => b.dataset.testid)).toEqual([
      'extension-install-chrome',
      'extension-install-edge',
    ]);
    status.browsers = ['chromium', 'brave'];
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(screen.getAllByTestId(/^extension-install-/).map((b) => b.textContent)).toEqual([
      'Install in Chromium',
      'Install in Brave',
    ]);
  });

  test('an install that does not connect shows its error; a rejection its message', async () => {
    shell.on('browser_install_extension', (args) =>
      args.browser === 'chrome'
        ? {
            connected: false,
            steps: [],
            folder: '/f',
            error: 'the extension did not connect within 15 seconds after loading',
          }
        : Promise.reject('INVALID_ARGUMENT: unknown browser edge'),
    );
    render(<ExtensionSetupHost />);
    act(() => {
      void requestExtensionSetup({ reason: '' });
    });
    await flush();
    fireEvent.click(screen.getByTestId('extension-install-chrome'));
    await flush();
    expect(shell.callsOf('browser_install_extension')[0]!.args).toEqual({ browser: 'chrome' });
    expect(screen.getByTestId('extension-setup-error').textContent).toBe(
      'the extension did not connect within 15 seconds after loading',
    );
    fireEvent.click(screen.getByTestId('extension-install-edge'));
    await flush();
    expect(screen.getByTestId('extension-setup-error').textContent).toBe('INVALID_ARGUMENT: unknown browser edge');
  });

  test('an install refused for want of the accessibility permission offers to request it', async () => {
    shell.on('browser_install_extension', () => ({
      connected: false,
      steps: [],
      folder: '/f',
      error: 'PERMISSION_MISSING: grant Accessibility to drive the browser',
    }));
    // The request's outcome is not shown: even a failed one leaves the dialog working.
    shell.on('gui_request_permission', () => Promise.reject('the accessibility bus did not answer'));
    render(<ExtensionSetupHost />);
    act(() => {
      void requestExtensionSetup({ reason: '' });
    });
    await flush();
    fireEvent.click(screen.getByTestId('extension-install-chrome'));
    await flush();
    expect(screen.queryByTestId('extension-setup-error')).toBeNull();
    expect(screen.getByTestId('extension-setup-permission').textContent).toContain(
      "The automatic install needs the desktop's accessibility permission.",
    );
    expect(shell.callsOf('gui_request_permission')).toHaveLength(0);
    fireEvent.click(screen.getByTestId('extension-setup-grant'));
    await flush();
    expect(shell.callsOf('gui_request_permission').map((c) => c.args)).toEqual([{ kind: 'accessibility' }]);
    expect(screen.getByTestId('extension-setup-permission').textContent).toBe('Permission requested: install again.');
    expect(screen.queryByTestId('extension-setup-grant')).toBeNull();
    expect(screen.getByTestId('extension-setup')).toBeTruthy();
  });

  test('closing answers false and stops polling', async () => {
    render(<ExtensionSetupHost />);
    let answer: boolean | undefined;
    act(() => {
      void requestExtensionSetup({ reason: '' }).then((a) => (answer = a));
    });
    await flush();
    fireEvent.click(screen.getByTestId('extension-setup-close'));
    await flush();
    expect(answer).toBe(false);
    const polls = shell.callsOf('browser_status').length;
    await act(() => vi.advanceTimersByTimeAsync(6000));
    expect(shell.callsOf('browser_status')).toHaveLength(polls);
  });
});

describe('the settings row', () => {
  const family = (value: string) =>
    capabilitiesStore.setState({ capabilities: { ...capabilitiesStore.getState().capabilities, family: value } });

  afterEach(() => family('web'));

  test('on the desktop it reads the status when shown and opens the setup dialog', async () => {
    family('desktop');
    render(
      <>
        <BrowserSection />
        <ExtensionSetupHost />
      </>,
    );
    await flush();
    expect(screen.getByTestId('settings-browser-extension').textContent).toBe('Not connected');
    fireEvent.click(screen.getByTestId('settings-browser-setup'));
    await flush();
    expect(screen.getByTestId('extension-setup')).toBeTruthy();
    status.extension = true;
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(screen.queryByTestId('extension-setup')).toBeNull();
    expect(screen.getByTestId('settings-browser-extension').textContent).toBe('Connected');
  });

  test('elsewhere it is not shown and asks nothing', async () => {
    family('mobile');
    render(<BrowserSection />);
    await flush();
    expect(screen.queryByTestId('settings-browser')).toBeNull();
    expect(shell.callsOf('browser_status')).toHaveLength(0);
  });
});

describe('the live-view pair for a controlling device', () => {
  test('browser.live passes the sequence on and reports the hold that browser.hold sets', async () => {
    await import('./register');
    const { executorHostMethods } = await import('../../remote/executor/hostMethods');
    const frame = { seq: 8, data: 'SlBH', width: 10, height: 5, tab: 'T1', headless: false };
    shell.on('browser_frame', (args) => (args.since === 8 ? null : frame));
    const device = { deviceId: 'd1', deviceName: 'phone' };
    const live = executorHostMethods.get('browser.live')!.handler;
    const hold = executorHostMethods.get('browser.hold')!.handler;
    expect(await live({ since: 3 }, device)).toEqual({ frame, held: false });
    expect(hold({ held: true }, device)).toEqual({ held: true });
    expect(await live({ since: 8 }, device)).toEqual({ frame: null, held: true });
    expect(shell.callsOf('browser_frame').map((c) => c.args)).toEqual([{ since: 3 }, { since: 8 }]);
    expect(() => hold({ held: 'yes' }, device)).toThrow('browser.hold requires held (a boolean)');
    expect(hold({ held: false }, device)).toEqual({ held: false });
  });
});
