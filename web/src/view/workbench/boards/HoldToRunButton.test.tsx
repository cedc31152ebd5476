import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { HOLD_MS, HoldToRunButton } from './HoldToRunButton';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function button(onConfirm: () => void, busy = false) {
  render(<HoldToRunButton label="Hold to run" hint="Hold for 1 second" busy={busy} onConfirm={onConfirm} />);
  return screen.getByTestId('board-hold-to-run');
}

describe('hold to run', () => {
  it.each([
    ['released after 0.9 s', 'pointerUp', 900],
    ['left after 0.9 s', 'pointerLeave', 900],
    ['cancelled after 0.99 s', 'pointerCancel', HOLD_MS - 10],
  ] as const)('runs nothing when %s', (_name, end, ms) => {
    const onConfirm = vi.fn();
    const el = button(onConfirm);
    fireEvent.pointerDown(el);
    act(() => vi.advanceTimersByTime(ms));
    fireEvent[end](el);
    act(() => vi.advanceTimersByTime(5_000));
    expect(onConfirm).not.toHaveBeenCalled();
    expect(el.hasAttribute('data-holding')).toBe(false);
  });

  it('confirms once after a full second of holding, and starts over after a release', () => {
    const onConfirm = vi.fn();
    const el = button(onConfirm);
    fireEvent.pointerDown(el);
    act(() => vi.advanceTimersByTime(500));
    fireEvent.pointerUp(el);
    fireEvent.pointerDown(el);
    act(() => vi.advanceTimersByTime(HOLD_MS - 1));
    expect(onConfirm).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });

  it('does nothing while a run is starting', () => {
    const onConfirm = vi.fn();
    const el = button(onConfirm, true);
    fireEvent.pointerDown(el);
    act(() => vi.advanceTimersByTime(HOLD_MS * 2));
    expect(onConfirm).not.toHaveBeenCalled();
  });
});
