import * as React from 'react';
import { cva, type VariantProps } from 'class-variance-authority';
import { cn } from '../utils';
import { styled } from './styled';

const itemVariants = cva(
  'flex flex-wrap items-center rounded-md border border-transparent text-sm transition-colors outline-none [a]:transition-colors [a]:hover:bg-accent/50',
  {
    variants: {
      variant: { default: 'bg-transparent', outline: 'border-border', muted: 'bg-muted/50' },
      size: { default: 'gap-4 p-4', sm: 'gap-2.5 px-4 py-3' },
    },
    defaultVariants: { variant: 'default', size: 'default' },
  },
);

type Div = React.ComponentProps<'div'>;
export function Item({ className, variant, size, ...props }: Div & VariantProps<typeof itemVariants>) {
  return <div data-slot="item" className={cn(itemVariants({ variant, size, className }))} {...props} />;
}
export const ItemGroup = styled<Div>('div', 'item-group', 'flex flex-col');
export const ItemSeparator = styled<Div>('div', 'item-separator', 'my-0 h-px bg-border');
export const ItemMedia = styled<Div>(
  'div',
  'item-media',
  "flex shrink-0 items-center justify-center gap-2 [&_svg:not([class*='size-'])]:size-4",
);
export const ItemContent = styled<Div>('div', 'item-content', 'flex flex-1 flex-col gap-1');
export const ItemTitle = styled<Div>(
  'div',
  'item-title',
  'flex w-fit items-center gap-2 text-sm leading-snug font-medium',
);
export const ItemDescription = styled<React.ComponentProps<'p'>>(
  'p',
  'item-description',
  'line-clamp-2 text-sm leading-normal font-normal text-balance text-muted-foreground',
);
export const ItemActions = styled<Div>('div', 'item-actions', 'flex items-center gap-2');
export const ItemHeader = styled<Div>('div', 'item-header', 'flex basis-full items-center justify-between gap-2');
export const ItemFooter = styled<Div>('div', 'item-footer', 'flex basis-full items-center justify-between gap-2');
