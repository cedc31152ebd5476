import { act, render } from '@testing-library/react';
import { VirtualRows } from './VirtualRows';

// The virtual list draws the rows that fill the window in its first commit, without measuring its
// view there; the view's size arrives with its resize observer's first report, made with the
// frame's own layout.

interface Row {
  key: string;
  kind: 'head' | 'item';
}

const rows: Row[] = Array.from({ length: 500 }, (_, i) => ({ key: `r${i}`, kind: i % 50 === 0 ? 'head' : 'item' }));
const fixedRem = (row: Row) => (row.kind === 'head' ? 1.625 : 2.25);

// A resize observer that reports only when the test says so, as the engine does after layout.
class HeldObserver {
  static all: HeldObserver[] = [];
  targets: Element[] = [];
  constructor(readonly report: ResizeObserverCallback) {
    HeldObserver.all.push(this);
  }
  observe(target: Element) {
    this.targets.push(target);
  }
  unobserve() {}
  disconnect() {
    this.targets = [];
  }
}

const viewHeight = 300;
beforeEach(() => {
  HeldObserver.all = [];
  vi.stubGlobal('ResizeObserver', HeldObserver);
  vi.spyOn(Element.prototype, 'clientHeight', 'get').mockImplementation(function (this: Element) {
    return this.getAttribute('data-testid') === 'view' ? viewHeight : 0;
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function mount() {
  const draws = new Map<string, number>();
  const draw = (row: Row) => {
    draws.set(row.key, (draws.get(row.key) ?? 0) + 1);
    return <span data-testid={`row-${row.key}`}>{row.key}</span>;
  };
  const view = render(
    <div data-testid="view" style={{ height: viewHeight, overflowY: 'auto' }}>
      <VirtualRows rows={rows} render={draw} fixedRem={fixedRem} />
    </div>,
  );
  const shown = () => view.container.querySelectorAll('[data-testid^="row-"]').length;
  const tops = () =>
    [...view.getByTestId('session-virtual-list').children].map((el) =>
      Number(/translateY\(([\d.]+)px\)/.exec((el as HTMLElement).style.transform)?.[1]),
    );
  return { draws, shown, tops };
}

test('the first commit draws the rows that fill the window, each once, until the view reports its size', () => {
  const { draws, shown } = mount();
  // jsdom's window is 768 px high; rows are 36 px (26 px for a heading), four more past each edge.
  expect(shown()).toBeGreaterThanOrEqual(Math.ceil(window.innerHeight / 36));
  expect(shown()).toBeLessThan(Math.ceil(window.innerHeight / 26) + 8);
  expect([...draws.values()].every((n) => n === 1)).toBe(true);
  const observer = HeldObserver.all.find((o) => o.targets.length > 0)!;
  expect(observer.targets[0]!.getAttribute('data-testid')).toBe('view');

  act(() => observer.report([], observer as unknown as ResizeObserver));
  expect(shown()).toBeLessThanOrEqual(Math.ceil(viewHeight / 26) + 4);
  expect(shown()).toBeGreaterThanOrEqual(Math.ceil(viewHeight / 36));
});

test('rows of fixed height are placed by their heights, headings and items alike', () => {
  const { tops } = mount();
  const placed = tops();
  // jsdom has no root font size, so a rem is 16 px: a heading 26 px, an item 36 px.
  const expected = placed.map((_, i) => (i === 0 ? 0 : 26 + (i - 1) * 36));
  expect(placed).toEqual(expected);
});

test('without a resize observer the view is measured when the list mounts', () => {
  vi.unstubAllGlobals();
  vi.stubGlobal('ResizeObserver', undefined);
  const { shown } = mount();
  expect(shown()).toBeLessThanOrEqual(Math.ceil(viewHeight / 26) + 4);
  expect(shown()).toBeGreaterThan(4);
});
