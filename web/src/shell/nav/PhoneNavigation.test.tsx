import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { PUSH_EXIT_MS, PushStage, useDepthMotion, useValueMotion } from './PhoneNavigation';
import type { RouteMotion } from './routeMotion';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function stage(routeKey: string, motion: RouteMotion) {
  return (
    <PushStage routeKey={routeKey} motion={motion}>
      <p data-testid="page-text" id={`text-${routeKey}`}>
        page {routeKey}
      </p>
    </PushStage>
  );
}

const layers = () =>
  [...document.querySelectorAll('[data-codex-m-push]')].map((el) => el.getAttribute('data-codex-m-push'));

describe('push stage', () => {
  test('a forward push keeps an inert copy of the old page until 600 ms have passed', () => {
    vi.useFakeTimers();
    const view = render(stage('/chat', 'none'));
    expect(layers()).toEqual([]);
    view.rerender(stage('/settings', 'tab-forward'));
    expect(layers()).toEqual(['enter-forward', 'exit-forward']);
    const exit = screen.getByTestId('push-exit-layer');
    expect(exit.textContent).toBe('page /chat');
    expect(exit.hasAttribute('inert')).toBe(true);
    expect(exit.getAttribute('aria-hidden')).toBe('true');
    expect(screen.getAllByText('page /settings')).toHaveLength(1);
    // The copy carries no ids, so lookups find only the live page.
    expect(screen.getAllByTestId('page-text')).toHaveLength(1);
    expect(exit.querySelector('[id]')).toBeNull();
    // A push right after another copies a page that was itself entering; the copy does not animate.
    view.rerender(stage('/settings/a', 'stack-forward'));
    expect(layers()).toEqual(['enter-forward', 'exit-forward']);
    act(() => void vi.advanceTimersByTime(PUSH_EXIT_MS - 1));
    expect(screen.getByTestId('push-exit-layer').textContent).toBe('page /settings');
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.queryByTestId('push-exit-layer')).toBeNull();
    expect(layers()).toEqual([]);
  });

  test('the exit layer also goes when its own animation ends; a back push says so', () => {
    const view = render(stage('/tasks/1', 'none'));
    view.rerender(stage('/tasks', 'stack-back'));
    expect(layers()).toEqual(['enter-back', 'exit-back']);
    fireEvent.animationEnd(screen.getByTestId('push-exit-layer'));
    expect(screen.queryByTestId('push-exit-layer')).toBeNull();
  });

  test.each(['fade', 'none'] as const)('a "%s" change has no exit layer', (motion) => {
    const view = render(stage('/a', 'none'));
    view.rerender(stage('/b', motion));
    expect(screen.queryByTestId('push-exit-layer')).toBeNull();
    expect(screen.getByText('page /b')).toBeTruthy();
  });
});

describe('motion hooks', () => {
  test.each([
    ['same key', ['a', 1], ['a', 2], 'none'],
    ['deeper', ['a', 0], ['b', 1], 'forward'],
    ['shallower', ['a', 2], ['b', 1], 'back'],
    ['same depth', ['a', 1], ['b', 1], 'fade'],
  ] as const)('useDepthMotion: %s is %s', (_name, first, next, expected) => {
    const hook = renderHook(({ key, depth }) => useDepthMotion(key, depth), {
      initialProps: { key: first[0] as string, depth: first[1] as number },
    });
    hook.rerender({ key: next[0], depth: next[1] });
    expect(hook.result.current).toBe(expected);
    hook.rerender({ key: next[0], depth: next[1] });
    expect(hook.result.current).toBe('none');
  });

  test('useValueMotion answers the motion only on the render where the value changed', () => {
    const hook = renderHook(({ value }) => useValueMotion(value, 'tab-forward'), { initialProps: { value: 1 } });
    expect(hook.result.current).toBe('none');
    hook.rerender({ value: 2 });
    expect(hook.result.current).toBe('tab-forward');
    hook.rerender({ value: 2 });
    expect(hook.result.current).toBe('none');
  });
});
