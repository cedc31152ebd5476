import * as React from 'react';
import { styled } from './styled';

export const Kbd = styled<React.ComponentProps<'kbd'>>(
  'kbd',
  'kbd',
  'pointer-events-none inline-flex h-5 w-fit min-w-5 items-center justify-center gap-1 rounded-sm bg-muted px-1 font-sans text-xs font-medium text-muted-foreground select-none',
);
export const KbdGroup = styled<React.ComponentProps<'kbd'>>('kbd', 'kbd-group', 'inline-flex items-center gap-1');
