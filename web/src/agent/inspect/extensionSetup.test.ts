import { ExtensionSetupSlot } from './extensionSetup';

afterEach(() => vi.useRealTimers());

test('a second request answers the first with false and takes the slot', async () => {
  const slot = new ExtensionSetupSlot();
  const changes: (number | null)[] = [];
  slot.subscribe(() => changes.push(slot.snapshot()?.id ?? null));
  const first = slot.request({ reason: 'attach' });
  const second = slot.request({ reason: 'import' });
  await expect(first).resolves.toBe(false);
  expect(slot.snapshot()).toEqual({ id: 2, payload: { reason: 'import' } });
  slot.resolve(true);
  await expect(second).resolves.toBe(true);
  expect(slot.snapshot()).toBeNull();
  expect(changes).toEqual([1, null, 2, null]);
});

test('an abort and the time-out answer false', async () => {
  vi.useFakeTimers();
  const slot = new ExtensionSetupSlot();
  const controller = new AbortController();
  const aborted = slot.request({}, controller.signal);
  controller.abort();
  await expect(aborted).resolves.toBe(false);
  const timed = slot.request({}, undefined, 1000);
  await vi.advanceTimersByTimeAsync(999);
  expect(slot.snapshot()?.id).toBe(2);
  await vi.advanceTimersByTimeAsync(1);
  await expect(timed).resolves.toBe(false);
  expect(slot.snapshot()).toBeNull();
});
