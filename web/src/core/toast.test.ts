import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentToasts, dismissToast, showToast, subscribeToasts, toastError } from './toast';
import { dismissAllToasts } from './testing/toasts';

describe('toast store', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    dismissAllToasts();
    vi.useRealTimers();
  });

  it('replaces a keyed toast and keeps the others', () => {
    showToast('info', 'a');
    showToast('warn', 'first', { key: 'k' });
    showToast('danger', 'second', { key: 'k' });
    expect(currentToasts().map((t) => t.title)).toEqual(['a', 'second']);
  });

  it('expires by tone, and a zero duration stays until dismissed', () => {
    showToast('ok', 'short');
    showToast('danger', 'long');
    const sticky = showToast('info', 'sticky', { duration: 0 });
    vi.advanceTimersByTime(4000);
    expect(currentToasts().map((t) => t.title)).toEqual(['long', 'sticky']);
    vi.advanceTimersByTime(4000);
    expect(currentToasts().map((t) => t.title)).toEqual(['sticky']);
    dismissToast(sticky);
    expect(currentToasts()).toEqual([]);
  });

  it('keeps the newest five and tells listeners', () => {
    const seen: number[] = [];
    const stop = subscribeToasts(() => seen.push(currentToasts().length));
    for (let i = 0; i < 7; i += 1) showToast('info', `t${i}`);
    stop();
    expect(currentToasts().map((t) => t.title)).toEqual(['t2', 't3', 't4', 't5', 't6']);
    expect(seen).toEqual([1, 2, 3, 4, 5, 5, 5]);
  });

  it.each([
    [new Error('disk full'), 'disk full'],
    ['plain text', 'plain text'],
    [{ odd: true }, undefined],
  ])('toastError describes %o', (error, description) => {
    toastError('Failed', error);
    expect(currentToasts()[0]).toMatchObject({ tone: 'danger', title: 'Failed' });
    expect(currentToasts()[0]?.description).toBe(description);
  });
});
