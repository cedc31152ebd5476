import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { PUSH_EXIT_MS, PushStage } from './PhoneNavigation';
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
