import { fireEvent, render, screen, within } from '@testing-library/react';
import type { ToolCallEntry } from '../../agent/turn';
import { ToolCard } from './ToolCard';

const THUMB = 'data:image/jpeg;base64,dGh1bWI=';

const call = (meta: Record<string, unknown>): ToolCallEntry => ({
  step: 1,
  id: 'c1',
  name: 'computer_use',
  args: { action: 'press', ref: 'e2' },
  status: 'done',
  meta,
});

describe('GUI step row', () => {
  test.each([
    ['confirmed', 'Took effect', 'qv-ok'],
    ['unverifiable', 'Could not verify', 'qv-muted'],
    ['suspected_noop', 'Probably did nothing', 'qv-warn'],
  ])('effect %s reads "%s"', (effect, text, className) => {
    render(
      <ToolCard data={call({ guiStep: { app: 'gedit', action: 'press', target: 'Save', effect } })} turnLive={false} />,
    );
    const row = screen.getByTestId('gui-step');
    expect(row.textContent).toContain('gedit · press Save');
    const shown = within(row).getByTestId('gui-step-effect');
    expect(shown.textContent).toBe(text);
    expect(shown.className).toContain(className);
  });

  test('the thumbnail opens a larger view titled with the app and action', () => {
    render(<ToolCard data={call({ guiStep: { app: 'gedit', action: 'click' }, guiThumb: THUMB })} turnLive={false} />);
    expect(screen.getByTestId('gui-step').textContent).toBe('gedit · click');
    expect(screen.queryByTestId('gui-step-effect')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'View larger' }));
    const viewer = screen.getByTestId('gui-step-viewer');
    expect(within(viewer).getByRole('heading').textContent).toBe('gedit · click');
    expect(within(viewer).getByRole('img').getAttribute('src')).toBe(THUMB);
  });

  test('a call without a step record shows no row', () => {
    render(<ToolCard data={call({ guiThumb: THUMB })} turnLive={false} />);
    expect(screen.queryByTestId('gui-step')).toBeNull();
  });
});
