import { Checkbox as P } from 'radix-ui';
import { CheckIcon } from 'lucide-react';
import { cn } from '../utils';

export function Checkbox({ className, ...props }: P.CheckboxProps) {
  return (
    <P.Root
      data-slot="checkbox"
      className={cn(
        'peer size-4 shrink-0 rounded-[4px] border border-input shadow-xs transition-shadow outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50 data-[state=checked]:border-primary data-[state=checked]:bg-primary data-[state=checked]:text-primary-foreground',
        className,
      )}
      {...props}
    >
      <P.Indicator
        data-slot="checkbox-indicator"
        className="flex items-center justify-center text-current transition-none"
      >
        <CheckIcon className="size-3.5" />
      </P.Indicator>
    </P.Root>
  );
}
