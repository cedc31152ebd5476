import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ConversationTag } from '../../core/conversations/types';
import { i18n } from '../../core/i18n/i18n';
import { overflowOf, TagFilterBar, wheelShift } from './TagFilterBar';

// The tag strip of the session panel: chips, counts, titles, the chip menu, and the sideways scrolling.

const tag = (id: string, name: string, color?: string): ConversationTag =>
  ({ id, name, slug: name, sortIndex: 0, createdAt: 0, updatedAt: 0, ...(color ? { color } : {}) }) as ConversationTag;

beforeAll(async () => {
  await i18n.changeLanguage('en-US');
});
afterEach(cleanup);

function renderBar(active: string[], extra: { phone?: boolean } = {}) {
  const calls: string[] = [];
  render(
    <TagFilterBar
      tags={[tag('t1', 'urgent', 'warn'), tag('t2', 'docs')]}
      counts={new Map([['t1', 3]])}
      active={active}
      onToggle={(id) => calls.push(`toggle ${id}`)}
      onClear={() => calls.push('clear')}
      onManage={() => calls.push('manage')}
      {...extra}
    />,
  );
  return calls;
}

describe('tag filter bar', () => {
  it('tints each chip, shows a count only above 0 and titles it with the count', () => {
    const calls = renderBar(['t2']);
    const urgent = screen.getByTestId('tag-chip-t1');
    const docs = screen.getByTestId('tag-chip-t2');
    expect([urgent.textContent, docs.textContent]).toEqual(['urgent3', 'docs']);
    expect([urgent.title, docs.title]).toEqual(['Only "urgent" (3)', 'Only "docs" (0)']);
    expect(urgent.className).toContain('tag-color-orange');
    expect(docs.className).toMatch(/tag-tone tag-color-(?!neutral)/);
    expect([urgent.getAttribute('aria-pressed'), docs.getAttribute('aria-pressed')]).toEqual(['false', 'true']);
    expect(screen.getByTestId('tag-filter-scroll').className).not.toMatch(/\bflex-wrap\b/);
    fireEvent.click(urgent);
    fireEvent.click(screen.getByTestId('tag-clear-filter'));
    fireEvent.click(screen.getByTestId('tag-manage-open'));
    expect(calls).toEqual(['toggle t1', 'clear', 'manage']);
    expect(screen.queryByTestId('tag-chip-all')).toBeNull();
  });

  it.each([
    ['an inactive chip', [] as string[], 'Only this tag', true],
    ['an active chip', ['t1'], 'Clear this filter', false],
  ])('the menu of %s', (_name, active, first, clearAllDisabled) => {
    const calls = renderBar(active);
    fireEvent.contextMenu(screen.getByTestId('tag-chip-t1'));
    const items = [...screen.getByTestId('tag-chip-menu-t1').querySelectorAll('button')];
    expect(items.map((b) => b.textContent)).toEqual([first, 'Clear all filters', 'Manage tags…']);
    expect((items[1] as HTMLButtonElement).disabled).toBe(clearAllDisabled);
    fireEvent.click(items[0]!);
    expect(calls).toEqual(['toggle t1']);
  });

  it('on phones the strip starts with "All", which clears the filter', () => {
    const calls = renderBar(['t1'], { phone: true });
    const all = screen.getByTestId('tag-chip-all');
    expect(all.getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(all);
    expect(calls).toEqual(['clear']);
    expect(screen.queryByTestId('tag-manage-open')).toBeNull();
  });

  test.each([
    [0, 100, 100, 'none'],
    [0, 100, 300, 'right'],
    [200, 100, 300, 'left'],
    [199.5, 100, 300, 'left'],
    [50, 100, 300, 'both'],
  ])('scrolled to %d of a %d px strip over %d px overflows %s', (left, width, scroll, expected) => {
    expect(overflowOf(left, width, scroll)).toBe(expected);
  });

  test.each([
    ['pixels, within range', { deltaX: 0, deltaY: 40, deltaMode: 0 }, 10, 40],
    ['lines count 16', { deltaX: 0, deltaY: 1, deltaMode: 1 }, 0, 16],
    ['pages count the width', { deltaX: 0, deltaY: 1, deltaMode: 2 }, 0, 100],
    ['clamped at the right end', { deltaX: 0, deltaY: 500, deltaMode: 0 }, 150, 50],
    ['at the left end it passes on', { deltaX: 0, deltaY: -20, deltaMode: 0 }, 0, 0],
    ['a sideways wheel passes on', { deltaX: 30, deltaY: 10, deltaMode: 0 }, 10, 0],
  ])('a wheel in %s', (_name, event, scrollLeft, shift) => {
    expect(wheelShift(event, { scrollLeft, clientWidth: 100, scrollWidth: 300 })).toBe(shift);
  });
});
