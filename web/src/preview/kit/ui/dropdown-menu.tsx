import * as React from 'react';
import { DropdownMenu as P } from 'radix-ui';
import { CheckIcon, ChevronRightIcon, CircleIcon } from 'lucide-react';
import { cn } from '../utils';
import { styled } from './styled';

const item =
  "relative flex cursor-default items-center gap-2 rounded-sm px-2 py-1.5 text-sm outline-hidden select-none focus:bg-accent focus:text-accent-foreground data-[disabled]:pointer-events-none data-[disabled]:opacity-50 [&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-4";
const panel =
  'z-50 min-w-[8rem] overflow-hidden rounded-md border bg-popover p-1 text-popover-foreground shadow-md data-[state=closed]:animate-out data-[state=closed]:fade-out-0 data-[state=open]:animate-in data-[state=open]:fade-in-0';

export const DropdownMenu = P.Root;
export const DropdownMenuPortal = P.Portal;
export const DropdownMenuTrigger = P.Trigger;
export const DropdownMenuGroup = P.Group;
export const DropdownMenuSub = P.Sub;
export const DropdownMenuRadioGroup = P.RadioGroup;
export function DropdownMenuContent({ className, sideOffset = 4, ...props }: P.DropdownMenuContentProps) {
  return (
    <P.Portal>
      <P.Content
        data-slot="dropdown-menu-content"
        sideOffset={sideOffset}
        className={cn(panel, className)}
        {...props}
      />
    </P.Portal>
  );
}
export function DropdownMenuItem({
  className,
  inset,
  variant = 'default',
  ...props
}: P.DropdownMenuItemProps & { inset?: boolean; variant?: 'default' | 'destructive' }) {
  return (
    <P.Item
      data-slot="dropdown-menu-item"
      data-inset={inset}
      data-variant={variant}
      className={cn(item, 'data-[inset]:pl-8 data-[variant=destructive]:text-destructive', className)}
      {...props}
    />
  );
}
export function DropdownMenuCheckboxItem({ className, children, ...props }: P.DropdownMenuCheckboxItemProps) {
  return (
    <P.CheckboxItem data-slot="dropdown-menu-checkbox-item" className={cn(item, 'pl-8', className)} {...props}>
      <span className="pointer-events-none absolute left-2 flex size-3.5 items-center justify-center">
        <P.ItemIndicator>
          <CheckIcon className="size-4" />
        </P.ItemIndicator>
      </span>
      {children}
    </P.CheckboxItem>
  );
}
export function DropdownMenuRadioItem({ className, children, ...props }: P.DropdownMenuRadioItemProps) {
  return (
    <P.RadioItem data-slot="dropdown-menu-radio-item" className={cn(item, 'pl-8', className)} {...props}>
      <span className="pointer-events-none absolute left-2 flex size-3.5 items-center justify-center">
        <P.ItemIndicator>
          <CircleIcon className="size-2 fill-current" />
        </P.ItemIndicator>
      </span>
      {children}
    </P.RadioItem>
  );
}
export const DropdownMenuLabel = styled(P.Label, 'dropdown-menu-label', 'px-2 py-1.5 text-sm font-medium');
export const DropdownMenuSeparator = styled(P.Separator, 'dropdown-menu-separator', '-mx-1 my-1 h-px bg-border');
export const DropdownMenuShortcut = styled<React.ComponentProps<'span'>>(
  'span',
  'dropdown-menu-shortcut',
  'ml-auto text-xs tracking-widest text-muted-foreground',
);
export function DropdownMenuSubTrigger({ className, children, ...props }: P.DropdownMenuSubTriggerProps) {
  return (
    <P.SubTrigger
      data-slot="dropdown-menu-sub-trigger"
      className={cn(item, 'data-[state=open]:bg-accent', className)}
      {...props}
    >
      {children}
      <ChevronRightIcon className="ml-auto size-4" />
    </P.SubTrigger>
  );
}
export const DropdownMenuSubContent = styled(P.SubContent, 'dropdown-menu-sub-content', panel);
