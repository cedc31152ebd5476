import { Label as P } from 'radix-ui';
import { styled } from './styled';

export const Label = styled(
  P.Root,
  'label',
  'flex items-center gap-2 text-sm leading-none font-medium select-none peer-disabled:cursor-not-allowed peer-disabled:opacity-50',
);
