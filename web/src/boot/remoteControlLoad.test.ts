import { afterEach, describe, expect, test, vi } from 'vitest';
import { uiStore } from '../core/settings/uiStore';
import { PageExecutor } from '../remote/executor/pageControl';
import { loadWhenAllowed, serveExecutorOnDemand, startRemoteControl } from './remoteControlLoad';
import type { ComposedApp } from './appServices';

const serve = vi.hoisted(() => vi.fn(async () => undefined));
vi.mock('./executorWiring', () => ({ serveRemoteControl: serve }));

/** A setting the test flips; `touch` is a change of the store that leaves the setting alone. */
function setting(on: boolean) {
  const listeners = new Set<() => void>();
  const emit = () => {
    for (const listener of [...listeners]) listener();
  };
  return {
    allowed: () => on,
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    set(next: boolean) {
      on = next;
      emit();
    },
    touch: emit,
    listening: () => listeners.size,
  };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  uiStore.getState().setRemoteControlEnabled(false);
});

describe('loading the executor when remote control is allowed', () => {
  test.each([
    { name: 'on at start: loads once, later switches load nothing more', start: true, flips: [false, true], loads: 1 },
    { name: 'off at start: nothing loads while it stays off', start: false, flips: [], loads: 0 },
    { name: 'switched on later: loads then', start: false, flips: [true], loads: 1 },
    { name: 'switched on, off and on again: one load', start: false, flips: [true, false, true], loads: 1 },
  ])('$name', async ({ start, flips, loads }) => {
    const s = setting(start);
    const load = vi.fn(async () => undefined);
    const { ready } = loadWhenAllowed(s, load);
    await ready;
    s.touch();
    for (const on of flips) {
      s.set(on);
      await flush();
    }
    expect(load).toHaveBeenCalledTimes(loads);
    // Once loaded the executor follows the setting itself; the watch is dropped.
    expect(s.listening()).toBe(loads ? 0 : 1);
  });

  test('the start waits for the load when the setting is on', async () => {
    const order: string[] = [];
    const s = setting(true);
    const { ready } = loadWhenAllowed(s, async () => {
      await flush();
      order.push('loaded');
    });
    await ready.then(() => order.push('ready'));
    expect(order).toEqual(['loaded', 'ready']);
  });

  test('a failed load is tried again the next time the setting turns on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const s = setting(true);
    const load = vi.fn().mockRejectedValueOnce(new Error('offline')).mockResolvedValue(undefined);
    await loadWhenAllowed(s, load).ready;
    expect(warn).toHaveBeenCalledWith('remote control not loaded', expect.any(Error));
    s.touch();
    await flush();
    expect(load).toHaveBeenCalledTimes(1);
    s.set(false);
    s.set(true);
    await flush();
    expect(load).toHaveBeenCalledTimes(2);
    expect(s.listening()).toBe(0);
    warn.mockRestore();
  });

  test('after stop the setting no longer loads anything', async () => {
    const s = setting(false);
    const load = vi.fn(async () => undefined);
    loadWhenAllowed(s, load).stop();
    s.set(true);
    await flush();
    expect(load).not.toHaveBeenCalled();
  });

  test('the page loads the executor module only once "Allow remote control" is switched on', async () => {
    uiStore.getState().setRemoteControlEnabled(false);
    const app = {} as ComposedApp;
    app.executor = new PageExecutor(() => serveExecutorOnDemand(app));
    await startRemoteControl(app);
    uiStore.getState().setRemoteDeviceName('Desk');
    await flush();
    expect(serve).not.toHaveBeenCalled();
    expect(app.executor.current()).toBeUndefined();

    uiStore.getState().setRemoteControlEnabled(true);
    await vi.waitFor(() => expect(serve).toHaveBeenCalledTimes(1));
    expect(serve).toHaveBeenCalledWith(app);
    uiStore.getState().setRemoteControlEnabled(false);
    uiStore.getState().setRemoteControlEnabled(true);
    await flush();
    expect(serve).toHaveBeenCalledTimes(1);
  });
});
