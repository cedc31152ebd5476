import * as React from 'react';
import { styled } from './styled';

export const Skeleton = styled<React.ComponentProps<'div'>>('div', 'skeleton', 'animate-pulse rounded-md bg-accent');
