import * as React from 'react';
import { styled } from './styled';

export const Textarea = styled<React.ComponentProps<'textarea'>>(
  'textarea',
  'textarea',
  'flex field-sizing-content min-h-16 w-full rounded-md border border-input bg-transparent px-3 py-2 text-base shadow-xs transition-[color,box-shadow] outline-none placeholder:text-muted-foreground focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50 md:text-sm',
);
