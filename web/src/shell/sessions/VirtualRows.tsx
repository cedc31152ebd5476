/** A virtualised column of panel rows inside a scrolling element; rows are measured as they mount. */
import { useVirtualizer } from '@tanstack/react-virtual';
import type { ReactNode } from 'react';

/** Below this many rows every row is mounted: measuring costs more than it saves. */
export const VIRTUAL_MIN_ROWS = 80;
const ESTIMATED_ROW_PX = 32;

export function VirtualRows<T extends { key: string }>({
  rows,
  scrollElement,
  render,
}: {
  rows: readonly T[];
  /** Passed as a value, not a ref: the list mounts before its scrolling parent's ref is set. */
  scrollElement: HTMLElement | null;
  render: (row: T) => ReactNode;
}) {
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollElement,
    estimateSize: () => ESTIMATED_ROW_PX,
    getItemKey: (index) => rows[index]!.key,
    overscan: 10,
  });
  return (
    <div
      style={{ height: virtualizer.getTotalSize(), position: 'relative', width: '100%' }}
      data-testid="session-virtual-list"
    >
      {virtualizer.getVirtualItems().map((item) => (
        <div
          key={item.key}
          data-index={item.index}
          ref={virtualizer.measureElement}
          style={{ position: 'absolute', top: 0, left: 0, width: '100%', transform: `translateY(${item.start}px)` }}
        >
          {render(rows[item.index]!)}
        </div>
      ))}
    </div>
  );
}
