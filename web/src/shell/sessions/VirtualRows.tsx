/**
 * A virtualised column of panel rows inside a scrolling element. Rows of a kind whose height
 * is fixed take that height and are never measured; the others are measured as they mount.
 */
import { useVirtualizer, type Rect, type Virtualizer } from '@tanstack/react-virtual';
import { memo, useCallback, useMemo, useRef, type ReactNode } from 'react';

/** Below this many rows every row is mounted: measuring costs more than it saves. */
export const VIRTUAL_MIN_ROWS = 80;
const ESTIMATED_ROW_REM = 2;
/** Rows drawn beyond each edge of the view: enough for a wheel step, few enough to mount quickly. */
const OVERSCAN = 4;

/** The root font size in pixels: fixed heights are given in rem so they follow the page's text size. */
function remPx(): number {
  const size = typeof document === 'undefined' ? NaN : parseFloat(getComputedStyle(document.documentElement).fontSize);
  return Number.isFinite(size) && size > 0 ? size : 16;
}

/**
 * Reports the view's size from its resize observer, whose first report comes with the frame's
 * own layout. The library's default measures the view in the commit instead, which lays the
 * page out early and, once the size differs from the first guess, draws the list again
 * synchronously, with every pending effect of the page run first, before the first frame.
 */
function observeViewRect(instance: Virtualizer<HTMLElement, Element>, report: (rect: Rect) => void) {
  const element = instance.scrollElement;
  if (!element) return undefined;
  const measure = () => report({ width: element.clientWidth, height: element.clientHeight });
  if (typeof ResizeObserver === 'undefined') {
    measure();
    return undefined;
  }
  const observer = new ResizeObserver(measure);
  observer.observe(element);
  return () => observer.disconnect();
}

/** Until the view reports its size, rows are drawn for the window's height, which the view never exceeds. */
function windowRect(): Rect {
  return typeof window === 'undefined'
    ? { width: 0, height: 0 }
    : { width: window.innerWidth, height: window.innerHeight };
}

/** The list scrolls inside the element it is placed in. */
export function VirtualRows<T extends { key: string }>({
  rows,
  render,
  fixedRem,
}: {
  rows: readonly T[];
  render: (row: T) => ReactNode;
  /** A row's fixed height in rem, or undefined for a row that is measured. */
  fixedRem?: (row: T) => number | undefined;
}) {
  const rem = useMemo(remPx, []);
  const initialRect = useMemo(windowRect, []);
  // Read through the list's own element: its ref is set before the parent's, so the
  // parent needs no state (and no second drawing) to hand its element down.
  const own = useRef<HTMLDivElement>(null);
  const fixedPx = useCallback(
    (row: T) => {
      const size = fixedRem?.(row);
      return size === undefined ? undefined : size * rem;
    },
    [fixedRem, rem],
  );
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => own.current?.parentElement ?? null,
    estimateSize: (index) => fixedPx(rows[index]!) ?? ESTIMATED_ROW_REM * rem,
    getItemKey: (index) => rows[index]!.key,
    overscan: OVERSCAN,
    initialRect,
    observeElementRect: observeViewRect,
  });
  const measure = virtualizer.measureElement;
  return (
    <div
      ref={own}
      style={{ height: virtualizer.getTotalSize(), position: 'relative', width: '100%' }}
      data-testid="session-virtual-list"
    >
      {virtualizer.getVirtualItems().map((item) => {
        const row = rows[item.index]!;
        const fixed = fixedPx(row);
        return (
          <VirtualRow
            key={item.key}
            index={item.index}
            top={item.start}
            height={fixed}
            measure={fixed === undefined ? measure : undefined}
            row={row}
            render={render}
          />
        );
      })}
    </div>
  );
}

interface VirtualRowProps<T> {
  index: number;
  top: number;
  height: number | undefined;
  measure: ((node: HTMLElement | null) => void) | undefined;
  row: T;
  render: (row: T) => ReactNode;
}

/** One positioned row; drawn again only when its row, place or drawing changes. */
const VirtualRow = memo(function VirtualRow<T>({ index, top, height, measure, row, render }: VirtualRowProps<T>) {
  return (
    <div
      data-index={index}
      ref={measure}
      style={{
        position: 'absolute',
        top: 0,
        left: 0,
        width: '100%',
        transform: `translateY(${top}px)`,
        ...(height === undefined ? {} : { height }),
      }}
    >
      {render(row)}
    </div>
  );
}) as <T>(props: VirtualRowProps<T>) => ReactNode;
