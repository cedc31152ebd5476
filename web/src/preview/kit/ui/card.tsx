import * as React from 'react';
import { styled } from './styled';

type Div = React.ComponentProps<'div'>;
export const Card = styled<Div>(
  'div',
  'card',
  'flex flex-col gap-6 rounded-xl border bg-card py-6 text-card-foreground shadow-sm',
);
export const CardHeader = styled<Div>(
  'div',
  'card-header',
  '@container/card-header grid auto-rows-min grid-rows-[auto_auto] items-start gap-1.5 px-6 has-data-[slot=card-action]:grid-cols-[1fr_auto] [.border-b]:pb-6',
);
export const CardTitle = styled<Div>('div', 'card-title', 'leading-none font-semibold');
export const CardDescription = styled<Div>('div', 'card-description', 'text-sm text-muted-foreground');
export const CardAction = styled<Div>(
  'div',
  'card-action',
  'col-start-2 row-span-2 row-start-1 self-start justify-self-end',
);
export const CardContent = styled<Div>('div', 'card-content', 'px-6');
export const CardFooter = styled<Div>('div', 'card-footer', 'flex items-center px-6 [.border-t]:pt-6');
