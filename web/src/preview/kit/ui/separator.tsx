import { Separator as P } from 'radix-ui';
import { cn } from '../utils';

export function Separator({ className, orientation = 'horizontal', decorative = true, ...props }: P.SeparatorProps) {
  return (
    <P.Root
      data-slot="separator"
      decorative={decorative}
      orientation={orientation}
      className={cn(
        'shrink-0 bg-border data-[orientation=horizontal]:h-px data-[orientation=horizontal]:w-full data-[orientation=vertical]:h-full data-[orientation=vertical]:w-px',
        className,
      )}
      {...props}
    />
  );
}
