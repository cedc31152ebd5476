/**
 * A panel docked at the right of the chat row: its width from a stored preference (clamped to the
 * row, less the file viewer's share when it is open), a resize handle that keeps the dragged width
 * local until the drag ends, or a right-side sheet in column mode.
 */
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { filesStore } from '../../files/filesStore';
import { dockedPaneWidth } from './paneWidth';
import { PaneResizeHandle } from './PaneResizeHandle';

export function DockedPane({
  label,
  resizeLabel,
  testId,
  sheetTestId,
  sheet,
  stored,
  setStored,
  min,
  max,
  children,
}: {
  label: string;
  resizeLabel: string;
  testId: string;
  sheetTestId: string;
  /** Column mode or a narrow form: a sheet over the page. */
  sheet: boolean;
  stored: number;
  setStored(width: number): void;
  min: number;
  max: number;
  children: ReactNode;
}) {
  const viewerVisible = useStore(filesStore, (s) => s.viewerOpen && s.open.length > 0);
  const pane = useRef<HTMLDivElement>(null);
  const [rowWidth, setRowWidth] = useState<number | undefined>(undefined);
  const [dragWidth, setDragWidth] = useState<number | null>(null);

  useEffect(() => {
    const parent = pane.current?.parentElement;
    if (sheet || !parent || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setRowWidth(parent.getBoundingClientRect().width || undefined));
    observer.observe(parent);
    setRowWidth(parent.getBoundingClientRect().width || undefined);
    return () => observer.disconnect();
  }, [sheet]);

  if (sheet)
    return (
      <div
        role="dialog"
        aria-label={label}
        data-testid={sheetTestId}
        className="fixed inset-y-0 right-0 z-40 flex flex-col border-l border-[var(--qv-border)] bg-[var(--qv-bg)] shadow-xl"
        style={{ width: 'min(560px, 94vw)' }}
      >
        {children}
      </div>
    );

  const { width, max: room } = dockedPaneWidth({ preferred: dragWidth ?? stored, rowWidth, viewerVisible, min, max });
  return (
    <>
      <PaneResizeHandle
        label={resizeLabel}
        width={width}
        min={min}
        max={room}
        paneRef={pane}
        onResize={(next) => (dragWidth === null ? setStored(next) : setDragWidth(next))}
        onDragChange={(dragging) => {
          if (dragging) setDragWidth(width);
          else
            setDragWidth((last) => {
              if (last !== null) setStored(last);
              return null;
            });
        }}
      />
      <div
        ref={pane}
        data-testid={testId}
        className="flex min-h-0 shrink-0 flex-col border-l border-[var(--qv-border)] bg-[var(--qv-bg)]"
        style={{ width }}
      >
        {children}
      </div>
    </>
  );
}
