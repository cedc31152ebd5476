import * as React from 'react';
import { styled } from './styled';

type Div = React.ComponentProps<'div'>;
export const Empty = styled<Div>(
  'div',
  'empty',
  'flex min-w-0 flex-1 flex-col items-center justify-center gap-6 rounded-lg border-dashed p-6 text-center text-balance md:p-12',
);
export const EmptyHeader = styled<Div>('div', 'empty-header', 'flex max-w-sm flex-col items-center gap-2 text-center');
export const EmptyMedia = styled<Div>(
  'div',
  'empty-icon',
  "mb-2 flex size-10 shrink-0 items-center justify-center rounded-lg bg-muted text-foreground [&_svg:not([class*='size-'])]:size-6",
);
export const EmptyTitle = styled<Div>('div', 'empty-title', 'text-lg font-medium tracking-tight');
export const EmptyDescription = styled<Div>('div', 'empty-description', 'text-sm/relaxed text-muted-foreground');
export const EmptyContent = styled<Div>(
  'div',
  'empty-content',
  'flex w-full max-w-sm min-w-0 flex-col items-center gap-4 text-sm text-balance',
);
