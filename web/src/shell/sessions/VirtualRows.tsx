/**
 * A virtualised column of panel rows inside a scrolling element. Rows of a kind whose height
 * is fixed take that height and are never measured; the others are measured as they mount.
 */
import { useVirtualizer } from '@tanstack/react-virtual';
import { memo, useCallback, useMemo, type ReactNode } from 'react';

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

export function VirtualRows<T extends { key: string }>({
  rows,
  scrollElement,
  render,
  fixedRem,
}: {
  rows: readonly T[];
  /** Passed as a value, not a ref: the list mounts before its scrolling parent's ref is set. */
  scrollElement: HTMLElement | null;
  render: (row: T) => ReactNode;
  /** A row's fixed height in rem, or undefined for a row that is measured. */
  fixedRem?: (row: T) => number | undefined;
}) {
  const rem = useMemo(remPx, []);
  const fixedPx = useCallback(
    (row: T) => {
      const size = fixedRem?.(row);
      return size === undefined ? undefined : size * rem;
    },
    [fixedRem, rem],
  );
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollElement,
    estimateSize: (index) => fixedPx(rows[index]!) ?? ESTIMATED_ROW_REM * rem,
    getItemKey: (index) => rows[index]!.key,
    overscan: OVERSCAN,
    // The first render already knows the view's size, so it draws the visible rows at once.
    ...(scrollElement ? { initialRect: { width: scrollElement.clientWidth, height: scrollElement.clientHeight } } : {}),
  });
  const measure = virtualizer.measureElement;
  return (
    <div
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
