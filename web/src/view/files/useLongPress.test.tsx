import type { ReactElement } from 'react';
import { act, cleanup, fireEvent, render as renderBare, screen } from '@testing-library/react';
import { i18n } from '../../core/i18n/i18n';
import { FileLinkCard } from './FileLinkCard';
import { servicesWrapper } from '../workbench/workspace/testing/panelFixtures';

// Each screen is rendered inside the view's services, on this computer.
const render = (ui: ReactElement) => renderBare(ui, { wrapper: servicesWrapper() });

// On a touch screen the file link card is a bottom sheet, opened by a long press.

function coarse(on: boolean) {
  window.matchMedia = ((query: string) => ({
    matches: on && query.includes('coarse'),
    media: query,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
  })) as unknown as typeof window.matchMedia;
}

beforeAll(async () => {
  await i18n.changeLanguage('en-US');
  // The test document has no pointer events; the press reads only the kind and the position.
  if (typeof window.PointerEvent === 'undefined') {
    class TestPointerEvent extends MouseEvent {
      readonly pointerType: string;
      constructor(type: string, init: PointerEventInit = {}) {
        super(type, init);
        this.pointerType = init.pointerType ?? 'mouse';
      }
    }
    window.PointerEvent = TestPointerEvent as unknown as typeof PointerEvent;
  }
});
beforeEach(() => {
  vi.useFakeTimers();
  coarse(true);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function renderLink(props: { sheetOnTouch?: boolean } = {}) {
  const clicks: string[] = [];
  render(
    <FileLinkCard link={{ workspacePath: '/ws', path: 'src/a.ts' }} {...props}>
      <a href="#x" data-testid="link" onClick={() => clicks.push('link')}>
        a.ts
      </a>
    </FileLinkCard>,
  );
  return clicks;
}

const press = (x = 10, y = 10) =>
  fireEvent.pointerDown(screen.getByTestId('link'), { pointerType: 'touch', clientX: x, clientY: y });

describe('file link on a touch screen', () => {
  it('a 500 ms press opens the sheet and swallows the click that follows', () => {
    const clicks = renderLink();
    press();
    act(() => vi.advanceTimersByTime(499));
    expect(screen.queryByTestId('file-link-sheet')).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByTestId('file-link-sheet').className).toContain('file-link-sheet');
    fireEvent.pointerUp(screen.getByTestId('link'), { pointerType: 'touch' });
    fireEvent.click(screen.getByTestId('link'));
    expect(clicks).toEqual([]);
  });

  it.each([
    [
      'moving 11 px',
      () => fireEvent.pointerMove(screen.getByTestId('link'), { pointerType: 'touch', clientX: 21, clientY: 10 }),
    ],
    ['lifting early', () => fireEvent.pointerUp(screen.getByTestId('link'), { pointerType: 'touch' })],
  ])('%s cancels it; a tap follows the link', (_name, interrupt) => {
    const clicks = renderLink();
    press();
    act(() => vi.advanceTimersByTime(200));
    interrupt();
    act(() => vi.advanceTimersByTime(400));
    expect(screen.queryByTestId('file-link-sheet')).toBeNull();
    fireEvent.click(screen.getByTestId('link'));
    expect(clicks).toEqual(['link']);
  });

  it('a mouse press is no long press', () => {
    renderLink();
    fireEvent.pointerDown(screen.getByTestId('link'), { pointerType: 'mouse', clientX: 1, clientY: 1 });
    act(() => vi.advanceTimersByTime(600));
    expect(screen.queryByTestId('file-link-sheet')).toBeNull();
  });

  it('with sheetOnTouch a tap opens the sheet instead of the link', () => {
    const clicks = renderLink({ sheetOnTouch: true });
    fireEvent.click(screen.getByTestId('link'));
    expect(screen.getByTestId('file-link-sheet')).toBeTruthy();
    expect(clicks).toEqual([]);
  });
});
