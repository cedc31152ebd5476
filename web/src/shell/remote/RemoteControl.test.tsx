import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { uiStore } from '../../core/settings/uiStore';
import { QuitHandshake } from '../../core/shell/quit';
import { initRemoteControl, PageExecutor, type ExecutorEnvironment, type RevokeReason } from '../../remote/executor';
import { memoryStorage } from '../../remote/executor/testing/executorFixture';
import { showMainWindow } from '../tray/showWindow';
import { ControllerApprovalDialog } from './ControllerApprovalDialog';
import { RemoteControlSection } from './RemoteControlSection';
import { shellTestRoot } from '../testing/shellServices';

// The page's executor slot, which the screens read through the services.
const executor = new PageExecutor(async () => undefined);
const shellRoot = shellTestRoot({ executor });

vi.mock('../tray/showWindow', () => ({ showMainWindow: vi.fn(async () => undefined) }));

const phone = {
  deviceId: 'phone-1',
  name: 'Ann phone',
  platform: 'android',
  appVersion: '1.4.0',
  account: 'ann@example.com',
  key: 'key-A',
};

/** The page's remote control with the relay switched off: the test plays the executor's side. */
function startControl(quit: QuitHandshake): RevokeReason[] {
  const env: ExecutorEnvironment = {
    isDesktop: () => true,
    enabled: () => false,
    account: () => ({ id: 'acct', email: 'ann@example.com' }),
    remoteMode: () => false,
    subscribe: () => () => undefined,
    deviceId: () => 'desk-1',
    appVersion: () => '2.0.0',
    platform: 'linux',
    deviceNameSetting: () => '',
    controlSettings: {
      blocked: () => uiStore.getState().blockedControllers ?? [],
      setBlocked: (list) => uiStore.getState().setBlockedControllers(list),
      allowed: () => uiStore.getState().allowedControllers ?? [],
      setAllowed: (list) => uiStore.getState().setAllowedControllers(list),
    },
    logStorage: () => memoryStorage(),
    openLink: () => {
      throw new Error('no relay in this test');
    },
    resetCredentials: () => undefined,
    serverOptions: () => {
      throw new Error('no server in this test');
    },
  };
  const reasons: RevokeReason[] = [];
  initRemoteControl(executor, env, quit).control.installRevoker((reason) => void reasons.push(reason));
  return reasons;
}

const control = () => executor.current()!.control;

async function hello(h = phone) {
  let verdict = '';
  await act(async () => {
    control().attached();
    verdict = await control().hello(h);
  });
  return verdict;
}

function renderBoth() {
  render(
    <>
      <ControllerApprovalDialog />
      <RemoteControlSection />
    </>,
    { wrapper: shellRoot.Wrapper },
  );
}

const listed = (testId: string) =>
  within(screen.getByTestId(testId))
    .queryAllByRole('listitem')
    .map((li) => li.textContent ?? '');

describe('remote control screens', () => {
  let reasons: RevokeReason[];
  let quit: QuitHandshake;

  beforeEach(() => {
    act(() => {
      uiStore.getState().setAllowedControllers([]);
      uiStore.getState().setBlockedControllers([]);
    });
    vi.mocked(showMainWindow).mockClear();
    quit = new QuitHandshake();
    reasons = startControl(quit);
  });

  afterEach(async () => {
    await act(() => executor.shutdown());
  });

  test("quitting the app stops this computer's remote control", async () => {
    expect(executor.current()).toBeDefined();
    await act(() => quit.run(async () => undefined));
    expect(executor.current()).toBeUndefined();
  });

  test('a new device is asked about with its details and the window comes forward once', async () => {
    renderBoth();
    expect(screen.queryByTestId('remote-control-ask')).toBeNull();
    expect(await hello()).toBe('pending');
    const ask = screen.getByTestId('remote-control-ask');
    expect(ask.textContent).toContain('"Ann phone" wants to control this computer');
    for (const detail of ['android', '1.4.0', 'ann@example.com', 'phone-1']) expect(ask.textContent).toContain(detail);
    expect(screen.queryByTestId('remote-control-ask-changed')).toBeNull();
    // The same device saying hello again while asked is the same question.
    expect(await hello()).toBe('pending');
    expect(showMainWindow).toHaveBeenCalledTimes(1);
  });

  test('"Allow" stores the device and serves its next hello; the section shows it', async () => {
    renderBoth();
    await hello();
    await userEvent.click(screen.getByRole('button', { name: 'Allow' }));
    expect(screen.queryByTestId('remote-control-ask')).toBeNull();
    const stored = uiStore.getState().allowedControllers ?? [];
    expect(stored).toMatchObject([{ deviceId: 'phone-1', name: 'Ann phone', platform: 'android' }]);
    expect(stored[0]!.keyHash).toMatch(/^[0-9a-f]{64}$/);
    expect(JSON.stringify(stored)).not.toContain('key-A');
    expect(await hello()).toBe('ok');
    expect(screen.getByTestId('remote-control-current').textContent).toContain('Ann phone');
    expect(listed('remote-control-allowed')).toEqual([expect.stringContaining('Ann phone · android')]);
    expect(listed('remote-control-log')).toEqual([expect.stringContaining('connected')]);
  });

  test('"Don\'t allow" logs the device rejected and it is not asked again at once', async () => {
    renderBoth();
    await hello();
    await userEvent.click(screen.getByRole('button', { name: "Don't allow" }));
    expect(reasons).toEqual(['denied']);
    expect(uiStore.getState().allowedControllers ?? []).toEqual([]);
    expect(await hello()).toBe('denied');
    expect(screen.queryByTestId('remote-control-ask')).toBeNull();
    expect(showMainWindow).toHaveBeenCalledTimes(1);
    const log = screen.getByTestId('remote-control-log').querySelectorAll('li');
    expect([...log].map((li) => li.getAttribute('data-end'))).toEqual(['rejected']);
    expect(log[0]!.textContent).toContain('2 attempts');
  });

  test('an allowed device with another key is asked again, with the change pointed out', async () => {
    renderBoth();
    await hello();
    await userEvent.click(screen.getByRole('button', { name: 'Allow' }));
    expect(await hello({ ...phone, key: 'key-B' })).toBe('pending');
    expect(screen.getByTestId('remote-control-ask-changed')).toBeTruthy();
    expect(showMainWindow).toHaveBeenCalledTimes(2);
  });

  test('Block cuts the controller off and lists it; Unblock lets it be asked again', async () => {
    renderBoth();
    await hello();
    await userEvent.click(screen.getByRole('button', { name: 'Allow' }));
    await hello();
    await userEvent.click(screen.getByTestId('remote-control-block'));
    expect(reasons).toEqual(['blocked']);
    expect(screen.getByTestId('remote-control-current').textContent).not.toContain('Ann phone');
    expect(listed('remote-control-allowed')).toEqual(['None']);
    expect(listed('remote-control-blocked')).toEqual([expect.stringContaining('Ann phone')]);
    expect(await hello()).toBe('blocked');
    await userEvent.click(
      within(screen.getByTestId('remote-control-blocked')).getByRole('button', { name: 'Unblock' }),
    );
    expect(listed('remote-control-blocked')).toEqual(['None']);
    expect(await hello()).toBe('pending');
  });

  test('Forget revokes the served device; Disconnect keeps it allowed; Clear empties the log', async () => {
    renderBoth();
    await hello();
    await userEvent.click(screen.getByRole('button', { name: 'Allow' }));
    await hello();
    await userEvent.click(screen.getByTestId('remote-control-disconnect'));
    expect(reasons).toEqual(['kicked']);
    expect(listed('remote-control-allowed')).toHaveLength(1);
    expect(await hello()).toBe('ok');
    await userEvent.click(within(screen.getByTestId('remote-control-allowed')).getByRole('button', { name: 'Forget' }));
    expect(reasons).toEqual(['kicked', 'forgotten']);
    expect(uiStore.getState().allowedControllers ?? []).toEqual([]);
    expect(listed('remote-control-log').length).toBeGreaterThan(0);
    await userEvent.click(screen.getByTestId('remote-control-log-clear'));
    expect(listed('remote-control-log')).toEqual([]);
    expect(await hello()).toBe('pending');
  });
});
