import { Avatar as P } from 'radix-ui';
import { styled } from './styled';

export const Avatar = styled(P.Root, 'avatar', 'relative flex size-8 shrink-0 overflow-hidden rounded-full');
export const AvatarImage = styled(P.Image, 'avatar-image', 'aspect-square size-full');
export const AvatarFallback = styled(
  P.Fallback,
  'avatar-fallback',
  'flex size-full items-center justify-center rounded-full bg-muted',
);
