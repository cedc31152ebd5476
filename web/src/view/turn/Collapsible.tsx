/** A box that animates open and closed, optionally unmounting its content once closed. */
import { useEffect, useState, type ReactNode } from 'react';

const raf = (cb: () => void) =>
  typeof requestAnimationFrame === 'function' ? requestAnimationFrame(cb) : setTimeout(cb, 16);

export interface CollapsibleProps {
  open: boolean;
  unmountOnExit?: boolean;
  className?: string;
  contentClassName?: string;
  gapClassName?: string;
  testId?: string;
  children: ReactNode;
}

export function Collapsible({
  open,
  unmountOnExit = false,
  className,
  contentClassName,
  gapClassName,
  testId,
  children,
}: CollapsibleProps) {
  const [mounted, setMounted] = useState(open || !unmountOnExit);
  const [visible, setVisible] = useState(open);
  useEffect(() => {
    if (open) {
      setMounted(true);
      let second: unknown;
      const first = raf(() => {
        second = raf(() => setVisible(true));
      });
      return () => {
        void first;
        void second;
      };
    }
    setVisible(false);
    if (!unmountOnExit) return;
    const timer = setTimeout(() => setMounted(false), 180);
    return () => clearTimeout(timer);
  }, [open, unmountOnExit]);
  const shown = open && visible;
  return (
    <div
      className={`qv-collapsible ${className ?? ''} ${open && gapClassName ? gapClassName : ''}`}
      data-testid={testId}
      data-open={open ? '' : undefined}
      aria-hidden={open ? undefined : true}
      inert={open ? undefined : true}
      style={{ display: 'grid', gridTemplateRows: open ? '1fr' : '0fr', transition: 'grid-template-rows 180ms ease' }}
    >
      <div style={{ minHeight: 0, overflow: open ? 'visible' : 'hidden' }}>
        {mounted ? (
          <div className={`qv-collapsible-content ${contentClassName ?? ''}`} data-shown={shown ? '' : undefined}>
            {children}
          </div>
        ) : null}
      </div>
    </div>
  );
}
