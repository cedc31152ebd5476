import { RadioGroup as P } from 'radix-ui';
import { CircleIcon } from 'lucide-react';
import { cn } from '../utils';
import { styled } from './styled';

export const RadioGroup = styled(P.Root, 'radio-group', 'grid gap-3');
export function RadioGroupItem({ className, ...props }: P.RadioGroupItemProps) {
  return (
    <P.Item
      data-slot="radio-group-item"
      className={cn(
        'aspect-square size-4 shrink-0 rounded-full border border-input text-primary shadow-xs outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50',
        className,
      )}
      {...props}
    >
      <P.Indicator data-slot="radio-group-indicator" className="relative flex items-center justify-center">
        <CircleIcon className="absolute top-1/2 left-1/2 size-2 -translate-x-1/2 -translate-y-1/2 fill-primary" />
      </P.Indicator>
    </P.Item>
  );
}
