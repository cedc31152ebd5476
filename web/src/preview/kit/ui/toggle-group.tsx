import * as React from 'react';
import { ToggleGroup as P } from 'radix-ui';
import { type VariantProps } from 'class-variance-authority';
import { cn } from '../utils';
import { toggleVariants } from './toggle';

type Variants = VariantProps<typeof toggleVariants>;
const GroupContext = React.createContext<Variants>({ size: 'default', variant: 'default' });

export function ToggleGroup({
  className,
  variant,
  size,
  children,
  ...props
}: React.ComponentProps<typeof P.Root> & Variants) {
  return (
    <P.Root data-slot="toggle-group" className={cn('flex w-fit items-center rounded-md', className)} {...props}>
      <GroupContext.Provider value={{ variant, size }}>{children}</GroupContext.Provider>
    </P.Root>
  );
}
export function ToggleGroupItem({ className, variant, size, ...props }: P.ToggleGroupItemProps & Variants) {
  const group = React.useContext(GroupContext);
  return (
    <P.Item
      data-slot="toggle-group-item"
      className={cn(
        toggleVariants({ variant: group.variant ?? variant, size: group.size ?? size }),
        'min-w-0 flex-1 shrink-0 rounded-none first:rounded-l-md last:rounded-r-md',
        className,
      )}
      {...props}
    />
  );
}
