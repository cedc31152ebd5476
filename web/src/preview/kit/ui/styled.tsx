// One wrapper shape for the kit's components: an element or primitive with a slot name and base
// classes, merged with the caller's className.
import * as React from 'react';
import { cn } from '../utils';

type AnyProps = { className?: string } & Record<string, unknown>;

export function styled<P extends object>(
  Comp: React.ElementType<P> | keyof React.JSX.IntrinsicElements,
  slot: string,
  base: string,
): React.FC<P & { className?: string }> {
  const Styled = (props: P & { className?: string }) => {
    const { className, ...rest } = props as AnyProps;
    return React.createElement(Comp as React.ElementType, {
      'data-slot': slot,
      className: cn(base, className),
      ...rest,
    });
  };
  Styled.displayName = slot;
  return Styled as React.FC<P & { className?: string }>;
}
