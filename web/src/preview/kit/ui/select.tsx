import { Select as P } from 'radix-ui';
import { CheckIcon, ChevronDownIcon } from 'lucide-react';
import { cn } from '../utils';
import { styled } from './styled';

export const Select = P.Root;
export const SelectGroup = P.Group;
export const SelectValue = P.Value;
export function SelectTrigger({
  className,
  size = 'default',
  children,
  ...props
}: P.SelectTriggerProps & { size?: 'sm' | 'default' }) {
  return (
    <P.Trigger
      data-slot="select-trigger"
      data-size={size}
      className={cn(
        'flex w-fit items-center justify-between gap-2 rounded-md border border-input bg-transparent px-3 py-2 text-sm whitespace-nowrap shadow-xs outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50 data-[placeholder]:text-muted-foreground data-[size=default]:h-9 data-[size=sm]:h-8',
        className,
      )}
      {...props}
    >
      {children}
      <P.Icon asChild>
        <ChevronDownIcon className="size-4 opacity-50" />
      </P.Icon>
    </P.Trigger>
  );
}
export function SelectContent({ className, children, position = 'popper', ...props }: P.SelectContentProps) {
  return (
    <P.Portal>
      <P.Content
        data-slot="select-content"
        position={position}
        className={cn(
          'relative z-50 max-h-(--radix-select-content-available-height) min-w-[8rem] overflow-x-hidden overflow-y-auto rounded-md border bg-popover text-popover-foreground shadow-md data-[state=closed]:animate-out data-[state=closed]:fade-out-0 data-[state=open]:animate-in data-[state=open]:fade-in-0',
          position === 'popper' && 'data-[side=bottom]:translate-y-1 data-[side=top]:-translate-y-1',
          className,
        )}
        {...props}
      >
        <P.Viewport
          className={cn('p-1', position === 'popper' && 'w-full min-w-(--radix-select-trigger-width) scroll-my-1')}
        >
          {children}
        </P.Viewport>
      </P.Content>
    </P.Portal>
  );
}
export const SelectLabel = styled(P.Label, 'select-label', 'px-2 py-1.5 text-xs text-muted-foreground');
export function SelectItem({ className, children, ...props }: P.SelectItemProps) {
  return (
    <P.Item
      data-slot="select-item"
      className={cn(
        'relative flex w-full cursor-default items-center gap-2 rounded-sm py-1.5 pr-8 pl-2 text-sm outline-hidden select-none focus:bg-accent focus:text-accent-foreground data-[disabled]:pointer-events-none data-[disabled]:opacity-50',
        className,
      )}
      {...props}
    >
      <span className="absolute right-2 flex size-3.5 items-center justify-center">
        <P.ItemIndicator>
          <CheckIcon className="size-4" />
        </P.ItemIndicator>
      </span>
      <P.ItemText>{children}</P.ItemText>
    </P.Item>
  );
}
export const SelectSeparator = styled(P.Separator, 'select-separator', 'pointer-events-none -mx-1 my-1 h-px bg-border');
