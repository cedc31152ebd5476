import { onDemand } from './onDemand';

/** A load the test settles by hand. */
function gate<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('a piece loaded on first need', () => {
  test('nothing loads before the first call; callers while it loads share the one load and its value', async () => {
    const pending = gate<{ id: number }>();
    const load = vi.fn(() => pending.promise);
    const get = onDemand(load);
    expect(load).not.toHaveBeenCalled();
    const first = get();
    const second = get();
    expect(load).toHaveBeenCalledTimes(1);
    pending.resolve({ id: 7 });
    const [a, b] = await Promise.all([first, second]);
    expect(a).toBe(b);
    expect(await get()).toBe(a);
    expect(load).toHaveBeenCalledTimes(1);
  });

  test.each([
    ['rejects', () => Promise.reject(new Error('chunk missing'))],
    [
      'throws before returning a promise',
      () => {
        throw new Error('chunk missing');
      },
    ],
  ])('a load that %s fails every waiting caller; the next call loads again', async (_, failing) => {
    const outcomes: Array<() => Promise<string>> = [failing as () => Promise<string>, async () => 'loaded'];
    const load = vi.fn(() => outcomes.shift()!());
    const get = onDemand(load);
    const waiting = [get(), get()];
    for (const call of waiting) await expect(call).rejects.toThrow('chunk missing');
    await expect(get()).resolves.toBe('loaded');
    await expect(get()).resolves.toBe('loaded');
    expect(load).toHaveBeenCalledTimes(2);
  });
});
