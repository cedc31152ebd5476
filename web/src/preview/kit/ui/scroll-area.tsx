import { ScrollArea as P } from 'radix-ui';
import { cn } from '../utils';

export function ScrollBar({ className, orientation = 'vertical', ...props }: P.ScrollAreaScrollbarProps) {
  return (
    <P.ScrollAreaScrollbar
      data-slot="scroll-area-scrollbar"
      orientation={orientation}
      className={cn(
        'flex touch-none p-px transition-colors select-none',
        orientation === 'vertical'
          ? 'h-full w-2.5 border-l border-l-transparent'
          : 'h-2.5 flex-col border-t border-t-transparent',
        className,
      )}
      {...props}
    >
      <P.ScrollAreaThumb data-slot="scroll-area-thumb" className="relative flex-1 rounded-full bg-border" />
    </P.ScrollAreaScrollbar>
  );
}
export function ScrollArea({ className, children, ...props }: P.ScrollAreaProps) {
  return (
    <P.Root data-slot="scroll-area" className={cn('relative', className)} {...props}>
      <P.Viewport data-slot="scroll-area-viewport" className="size-full rounded-[inherit] outline-none">
        {children}
      </P.Viewport>
      <ScrollBar />
      <P.Corner />
    </P.Root>
  );
}
