import { Tooltip as P } from 'radix-ui';
import { cn } from '../utils';

export const TooltipProvider = P.Provider;
export const Tooltip = P.Root;
export const TooltipTrigger = P.Trigger;
export function TooltipContent({ className, sideOffset = 0, children, ...props }: P.TooltipContentProps) {
  return (
    <P.Portal>
      <P.Content
        data-slot="tooltip-content"
        sideOffset={sideOffset}
        className={cn(
          'z-50 w-fit rounded-md bg-foreground px-3 py-1.5 text-xs text-balance text-background animate-in fade-in-0 zoom-in-95 data-[state=closed]:animate-out data-[state=closed]:fade-out-0',
          className,
        )}
        {...props}
      >
        {children}
        <P.Arrow className="z-50 size-2.5 translate-y-[calc(-50%_-_2px)] rotate-45 rounded-[2px] bg-foreground fill-foreground" />
      </P.Content>
    </P.Portal>
  );
}
