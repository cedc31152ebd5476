import { createRemoteDeviceList, DEVICE_POLL_MS, type PhoneDevice } from './remoteDeviceList';

const mac: PhoneDevice = { deviceId: 'mac', name: 'Mac', online: true, platform: 'macos' };
const box: PhoneDevice = { deviceId: 'box', name: 'Box', online: false, platform: 'linux' };

/** A source whose answers the test settles one by one. */
function source() {
  const calls: { resolve: (list: PhoneDevice[]) => void; reject: (error: Error) => void }[] = [];
  let changed: (() => void) | undefined;
  return {
    calls,
    fireChange: () => changed?.(),
    subscribed: () => changed !== undefined,
    source: {
      fetch: () => new Promise<PhoneDevice[]>((resolve, reject) => calls.push({ resolve, reject })),
      onDevicesChanged: (listener: () => void) => {
        changed = listener;
        return () => {
          changed = undefined;
        };
      },
    },
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('remote device list', () => {
  test('fetches when first used, every 20 s after, and stops when the last user leaves', async () => {
    const s = source();
    const list = createRemoteDeviceList(s.source);
    expect(list.snapshot()).toBeNull();
    expect(s.calls).toHaveLength(0);
    const releaseA = list.retain();
    const releaseB = list.retain();
    expect(s.calls).toHaveLength(1);
    s.calls[0]!.resolve([mac]);
    await vi.advanceTimersByTimeAsync(0);
    expect(list.snapshot()).toEqual([mac]);
    await vi.advanceTimersByTimeAsync(DEVICE_POLL_MS - 1);
    expect(s.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.calls).toHaveLength(2);
    s.calls[1]!.resolve([mac, box]);
    releaseA();
    releaseA();
    await vi.advanceTimersByTimeAsync(DEVICE_POLL_MS);
    expect(s.calls).toHaveLength(3);
    s.calls[2]!.resolve([mac, box]);
    releaseB();
    expect(s.subscribed()).toBe(false);
    await vi.advanceTimersByTimeAsync(DEVICE_POLL_MS * 3);
    expect(s.calls).toHaveLength(3);
    expect(list.snapshot()).toEqual([mac, box]);
  });

  test('one fetch at a time: a poll, a device change or a refresh during a fetch joins it', async () => {
    const s = source();
    const list = createRemoteDeviceList(s.source);
    list.retain();
    const first = list.refresh();
    s.fireChange();
    await vi.advanceTimersByTimeAsync(DEVICE_POLL_MS);
    expect(s.calls).toHaveLength(1);
    expect(list.loading()).toBe(true);
    s.calls[0]!.resolve([box]);
    await first;
    expect(list.loading()).toBe(false);
    s.fireChange();
    expect(s.calls).toHaveLength(2);
  });

  test.each([
    ['a failure before any answer reads as an empty list', [] as PhoneDevice[] | null, []],
    ['a later failure keeps the last list', [mac], [mac]],
  ])('%s', async (_name, before, after) => {
    const s = source();
    const list = createRemoteDeviceList(s.source);
    list.retain();
    if (before && before.length > 0) {
      s.calls[0]!.resolve(before);
      await vi.advanceTimersByTimeAsync(0);
      void list.refresh();
    }
    s.calls.at(-1)!.reject(new Error('relay down'));
    await vi.advanceTimersByTimeAsync(0);
    expect(list.snapshot()).toEqual(after);
  });

  test('closing the devices sheet refreshes only while the list is in use', async () => {
    const s = source();
    const list = createRemoteDeviceList(s.source);
    list.sheetClosed();
    expect(s.calls).toHaveLength(0);
    const release = list.retain();
    s.calls[0]!.resolve([mac]);
    await vi.advanceTimersByTimeAsync(0);
    list.sheetClosed();
    expect(s.calls).toHaveLength(2);
    s.calls[1]!.resolve([mac]);
    await vi.advanceTimersByTimeAsync(0);
    release();
    list.sheetClosed();
    expect(s.calls).toHaveLength(2);
  });

  test('listeners hear the fetch start and its answer', async () => {
    const s = source();
    const list = createRemoteDeviceList(s.source);
    const seen: (readonly PhoneDevice[] | null)[] = [];
    list.subscribe(() => seen.push(list.snapshot()));
    list.retain();
    s.calls[0]!.resolve([mac]);
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([null, [mac]]);
  });
});
