import { HoverCard as P } from 'radix-ui';
import { cn } from '../utils';

export const HoverCard = P.Root;
export const HoverCardTrigger = P.Trigger;
export function HoverCardContent({ className, align = 'center', sideOffset = 4, ...props }: P.HoverCardContentProps) {
  return (
    <P.Portal>
      <P.Content
        data-slot="hover-card-content"
        align={align}
        sideOffset={sideOffset}
        className={cn(
          'z-50 w-64 rounded-md border bg-popover p-4 text-popover-foreground shadow-md outline-hidden data-[state=closed]:animate-out data-[state=closed]:fade-out-0 data-[state=open]:animate-in data-[state=open]:fade-in-0',
          className,
        )}
        {...props}
      />
    </P.Portal>
  );
}
