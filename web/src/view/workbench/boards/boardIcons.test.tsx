import * as lucide from 'lucide-react';
import { cleanup, render, waitFor } from '@testing-library/react';
import { ActionStateMark } from './BoardActionFlow';
import { BOARD_ICONS, BoardIcon, boardIconName } from './boardIcons';

afterEach(cleanup);

describe('board icons', () => {
  it('every name a manifest may use is an icon of the set', () => {
    const missing = [...BOARD_ICONS].filter(([, exported]) => !(exported in lucide)).map(([name]) => name);
    expect(missing).toEqual([]);
  });

  test.each([
    ['trash', 'trash-2'],
    ['triangle-alert', 'alert-triangle'],
    ['bar-chart', 'bar-chart-3'],
    ['chart-column', 'bar-chart'],
    ['dashboard', 'layout-dashboard'],
    ['home', 'house'],
    ['circle-stop', 'stop-circle'],
  ])('%s and %s share one picture', (a, b) => {
    expect(boardIconName(a)).toBe(boardIconName(b));
  });

  test.each([
    ['a listed name', 'rocket', 'zap', 'rocket'],
    ['a name in another case', 'Rocket', 'zap', 'Rocket'],
    ['an unknown name', 'unicorn', 'zap', 'zap'],
    ['no name, for a prompt', undefined, 'sparkles', 'sparkles'],
    ['no name, for a board', undefined, 'dashboard', 'dashboard'],
  ] as const)('%s draws %s', async (_case, name, fallback, shown) => {
    const { container } = render(<BoardIcon name={name} fallback={fallback} />);
    await waitFor(() => expect(container.querySelector('svg')?.getAttribute('data-icon')).toBe(shown));
  });
});

describe('the idle mark of an action', () => {
  test.each([
    ['a task with its own icon', { kind: 'task', danger: false, icon: 'rocket' }, 'rocket'],
    ['a task without one', { kind: 'task', danger: false }, 'zap'],
    ['a prompt without one', { kind: 'prompt', danger: false }, 'sparkles'],
    ['a prompt with an unknown one', { kind: 'prompt', danger: false, icon: 'unicorn' }, 'sparkles'],
  ] as const)('%s', async (_case, action, shown) => {
    const { container } = render(<ActionStateMark action={action} state="idle" />);
    await waitFor(() =>
      expect(container.querySelector('[data-mark="icon"] svg')?.getAttribute('data-icon')).toBe(shown),
    );
  });
});
