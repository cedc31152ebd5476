import { afterEach, describe, expect, test, vi } from 'vitest';
import { ConnectionLog } from './connectionLog';
import { ControlState } from './controlState';
import {
  controlView,
  executorStatus,
  remoteControl,
  requestRemoteControl,
  setPageRemoteControl,
  setRemoteControlLoader,
  shutdownRemoteControl,
  subscribeControl,
  subscribeExecutorStatus,
  type ExecutorStatus,
  type PageRemoteControl,
} from './pageControl';
import { memoryControlSettings, memoryStorage } from './testing/executorFixture';

const phone = { deviceId: 'phone-1', name: 'Pixel', platform: 'android', appVersion: '1.4.0', key: 'k' };

/** A page executor made of the real control state and log, with a status the test sets. */
function fakeExecutor() {
  const log = new ConnectionLog(() => memoryStorage());
  const control = new ControlState({ settings: memoryControlSettings(), log });
  const listeners = new Set<() => void>();
  let status: ExecutorStatus = { ...executorStatus(), enabled: true, socket: 'connecting', deviceId: 'desk-1' };
  const shutdown = vi.fn(async () => undefined);
  const page: PageRemoteControl = {
    control,
    log,
    executorStatus: () => status,
    subscribeStatus: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    deviceName: () => 'Desk',
    shutdown,
  };
  return {
    page,
    shutdown,
    setStatus(next: Partial<ExecutorStatus>) {
      status = { ...status, ...next };
      for (const listener of listeners) listener();
    },
  };
}

afterEach(async () => {
  await shutdownRemoteControl();
  setRemoteControlLoader(undefined);
});

describe('the page executor handle', () => {
  test('before an executor exists the screens read off and nobody attached', () => {
    expect(remoteControl()).toBeUndefined();
    expect(executorStatus()).toMatchObject({ enabled: false, socket: 'off', deviceId: '' });
    expect(controlView()).toBeUndefined();
  });

  test('screens subscribed before the executor loads follow it once it is set, and stop after shutdown', async () => {
    const onStatus = vi.fn();
    const onControl = vi.fn();
    subscribeExecutorStatus(onStatus);
    subscribeControl(onControl);
    const executor = fakeExecutor();

    setPageRemoteControl(executor.page);
    expect(onStatus).toHaveBeenCalledTimes(1);
    expect(onControl).toHaveBeenCalledTimes(1);
    expect(executorStatus().socket).toBe('connecting');

    executor.setStatus({ socket: 'ready' });
    expect(onStatus).toHaveBeenCalledTimes(2);
    expect(executorStatus().socket).toBe('ready');

    onControl.mockClear();
    executor.page.control.attached();
    await executor.page.control.hello(phone);
    expect(controlView()?.pending?.deviceId).toBe('phone-1');
    expect(onControl).toHaveBeenCalled();
    executor.page.control.reset();

    await shutdownRemoteControl();
    expect(executor.shutdown).toHaveBeenCalledTimes(1);
    expect(executorStatus().socket).toBe('off');
    onStatus.mockClear();
    onControl.mockClear();
    executor.setStatus({ socket: 'closed' });
    executor.page.log.clear();
    expect(onStatus).not.toHaveBeenCalled();
    expect(onControl).not.toHaveBeenCalled();
  });
});

describe('loading the executor on demand', () => {
  test('without a loader a request does nothing', async () => {
    await expect(requestRemoteControl()).resolves.toBeUndefined();
    expect(remoteControl()).toBeUndefined();
  });

  test('callers share one load; a failed load fails its callers and the next request tries again', async () => {
    let fail = true;
    const executor = fakeExecutor();
    const load = vi.fn(async () => {
      await Promise.resolve();
      if (fail) throw new Error('chunk missing');
      setPageRemoteControl(executor.page);
    });
    setRemoteControlLoader(load);

    const first = requestRemoteControl();
    const second = requestRemoteControl();
    await expect(first).rejects.toThrow('chunk missing');
    await expect(second).rejects.toThrow('chunk missing');
    expect(load).toHaveBeenCalledTimes(1);
    expect(remoteControl()).toBeUndefined();

    fail = false;
    await Promise.all([requestRemoteControl(), requestRemoteControl()]);
    await requestRemoteControl();
    expect(load).toHaveBeenCalledTimes(2);
    expect(remoteControl()).toBe(executor.page);
  });
});
