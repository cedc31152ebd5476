import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatStoreLike, ChatStoreState } from '../services';
import { OPEN_WAIT_MS, openConversation } from './openConversation';

function storeWith(load: (id: string) => Promise<void>, state: Partial<ChatStoreState> = {}) {
  const calls: string[] = [];
  const store = {
    getState: () =>
      ({
        bySession: {},
        busy: {},
        ...state,
        load: (id: string) => {
          calls.push(id);
          return load(id);
        },
      }) as unknown as ChatStoreState,
    subscribe: () => () => {},
  } satisfies ChatStoreLike;
  return { store, calls };
}

/** Settles `p` into 'done' or 'pending' after the fake clock has advanced `ms`. */
async function stateAfter(p: Promise<void> | undefined, ms: number): Promise<'done' | 'pending'> {
  let done = false;
  void p?.then(() => (done = true));
  await vi.advanceTimersByTimeAsync(ms);
  return done ? 'done' : 'pending';
}

describe('openConversation', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('waits for a quick read, and no longer than its deadline for a slow one', async () => {
    const quick = storeWith(() => new Promise((r) => setTimeout(r, 20)));
    const q = openConversation(quick.store, 's1', OPEN_WAIT_MS);
    expect(await stateAfter(q, 19)).toBe('pending');
    expect(await stateAfter(q, 1)).toBe('done');

    const slow = storeWith(() => new Promise((r) => setTimeout(r, 5000)));
    const s = openConversation(slow.store, 's2', OPEN_WAIT_MS);
    expect(await stateAfter(s, OPEN_WAIT_MS - 1)).toBe('pending');
    expect(await stateAfter(s, 1)).toBe('done');
    expect([...quick.calls, ...slow.calls]).toEqual(['s1', 's2']);
  });

  it('settles without an error when the read fails, so the page still opens', async () => {
    const failing = storeWith(() => Promise.reject(new Error('disk I/O error')));
    await expect(openConversation(failing.store, 's1', OPEN_WAIT_MS)).resolves.toBeUndefined();
    // Without a wait the failure is not left unhandled either.
    expect(openConversation(failing.store, 's2')).toBeUndefined();
    await vi.runAllTimersAsync();
    expect(failing.calls).toEqual(['s1', 's2']);
  });

  it.each([
    ['no conversation', undefined, {}],
    ['a new conversation', 'new', {}],
    ['one already loaded', 's1', { bySession: { s1: [] } }],
    ['one with a running turn', 's1', { busy: { s1: true } }],
  ])('reads nothing and does not wait for %s', (_, id, state) => {
    const { store, calls } = storeWith(() => new Promise(() => {}), state);
    expect(openConversation(store, id, OPEN_WAIT_MS)).toBeUndefined();
    expect(calls).toEqual([]);
  });
});
