import { afterEach, describe, expect, test, vi } from 'vitest';
import { ConnectionLog } from './connectionLog';
import { ControlState } from './controlState';
import { PageExecutor, type ExecutorStatus, type PageRemoteControl } from './pageControl';
import { memoryControlSettings, memoryStorage } from './testing/executorFixture';

const phone = { deviceId: 'phone-1', name: 'Pixel', platform: 'android', appVersion: '1.4.0', key: 'k' };

/** A page executor made of the real control state and log, with a status the test sets. */
function fakeExecutor() {
  const log = new ConnectionLog(() => memoryStorage());
  const control = new ControlState({ settings: memoryControlSettings(), log });
  const listeners = new Set<() => void>();
  let status: ExecutorStatus = {
    ...new PageExecutor(async () => undefined).status(),
    enabled: true,
    socket: 'connecting',
    deviceId: 'desk-1',
  };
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

let slot = new PageExecutor(async () => undefined);

afterEach(async () => {
  await slot.shutdown();
  slot = new PageExecutor(async () => undefined);
});

describe('the page executor handle', () => {
  test('before an executor exists the screens read off and nobody attached', () => {
    expect(slot.current()).toBeUndefined();
    expect(slot.status()).toMatchObject({ enabled: false, socket: 'off', deviceId: '' });
    expect(slot.controlView()).toBeUndefined();
  });

  test('screens subscribed before the executor loads follow it once it is set, and stop after shutdown', async () => {
    const onStatus = vi.fn();
    const onControl = vi.fn();
    slot.subscribeStatus(onStatus);
    slot.subscribeControl(onControl);
    const executor = fakeExecutor();

    slot.use(executor.page);
    expect(onStatus).toHaveBeenCalledTimes(1);
    expect(onControl).toHaveBeenCalledTimes(1);
    expect(slot.status().socket).toBe('connecting');

    executor.setStatus({ socket: 'ready' });
    expect(onStatus).toHaveBeenCalledTimes(2);
    expect(slot.status().socket).toBe('ready');

    onControl.mockClear();
    executor.page.control.attached();
    await executor.page.control.hello(phone);
    expect(slot.controlView()?.pending?.deviceId).toBe('phone-1');
    expect(onControl).toHaveBeenCalled();
    executor.page.control.reset();

    await slot.shutdown();
    expect(executor.shutdown).toHaveBeenCalledTimes(1);
    expect(slot.status().socket).toBe('off');
    onStatus.mockClear();
    onControl.mockClear();
    executor.setStatus({ socket: 'closed' });
    executor.page.log.clear();
    expect(onStatus).not.toHaveBeenCalled();
    expect(onControl).not.toHaveBeenCalled();
  });
});

describe('loading the executor on demand', () => {
  test('a request before anything was loaded runs the loader the slot was built with', async () => {
    const load = vi.fn(async () => undefined);
    slot = new PageExecutor(load);
    await expect(slot.request()).resolves.toBeUndefined();
    expect(load).toHaveBeenCalledTimes(1);
    expect(slot.current()).toBeUndefined();
  });

  test('callers share one load; a failed load fails its callers and the next request tries again', async () => {
    let fail = true;
    const executor = fakeExecutor();
    const load = vi.fn(async () => {
      await Promise.resolve();
      if (fail) throw new Error('chunk missing');
      slot.use(executor.page);
    });
    slot = new PageExecutor(load);

    const first = slot.request();
    const second = slot.request();
    await expect(first).rejects.toThrow('chunk missing');
    await expect(second).rejects.toThrow('chunk missing');
    expect(load).toHaveBeenCalledTimes(1);
    expect(slot.current()).toBeUndefined();

    fail = false;
    await Promise.all([slot.request(), slot.request()]);
    await slot.request();
    expect(load).toHaveBeenCalledTimes(2);
    expect(slot.current()).toBe(executor.page);
  });
});
