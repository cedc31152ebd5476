import { act, renderHook } from '@testing-library/react';
import { FEEDBACK_UNREAD_MS, unreadCount, useFeedbackUnread } from './feedbackUnread';

test.each([
  [{ unread: 3 }, 3],
  [{ unread: 0 }, 0],
  [{ unread: -1 }, 0],
  [{ unread: '2' }, 0],
  [null, 0],
  ['3', 0],
])('the answer %j counts %d unread', (answer, count) => {
  expect(unreadCount(answer)).toBe(count);
});

describe('the unread feedback count', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('asks at once, every five minutes and on focus; a failure keeps the count; none signed out', async () => {
    const answers: (number | Error)[] = [2, 5, new Error('offline'), 0];
    const read = vi.fn(async () => {
      const next = answers.shift();
      if (next instanceof Error) throw next;
      return { unread: next };
    });
    const { result, rerender } = renderHook(({ uid }) => useFeedbackUnread(uid, read), {
      initialProps: { uid: 'u1' as string | undefined },
    });
    await act(async () => undefined);
    expect(result.current).toBe(2);
    await act(async () => vi.advanceTimersByTime(FEEDBACK_UNREAD_MS - 1));
    expect(read).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(result.current).toBe(5);
    await act(async () => void window.dispatchEvent(new Event('focus')));
    expect(read).toHaveBeenCalledTimes(3);
    expect(result.current).toBe(5);
    await act(async () => void window.dispatchEvent(new Event('focus')));
    expect(result.current).toBe(0);
    rerender({ uid: undefined });
    expect(result.current).toBe(0);
    await act(async () => vi.advanceTimersByTime(FEEDBACK_UNREAD_MS * 3));
    expect(read).toHaveBeenCalledTimes(4);
  });
});
