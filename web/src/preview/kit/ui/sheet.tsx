import * as React from 'react';
import { Dialog as P } from 'radix-ui';
import { XIcon } from 'lucide-react';
import { cn } from '../utils';
import { styled } from './styled';

export const Sheet = P.Root;
export const SheetTrigger = P.Trigger;
export const SheetClose = P.Close;
const sides = {
  right: 'inset-y-0 right-0 h-full w-3/4 border-l sm:max-w-sm',
  left: 'inset-y-0 left-0 h-full w-3/4 border-r sm:max-w-sm',
  top: 'inset-x-0 top-0 h-auto border-b',
  bottom: 'inset-x-0 bottom-0 h-auto border-t',
};
export function SheetContent({
  className,
  children,
  side = 'right',
  ...props
}: P.DialogContentProps & { side?: keyof typeof sides }) {
  return (
    <P.Portal>
      <P.Overlay data-slot="sheet-overlay" className="fixed inset-0 z-50 bg-black/50" />
      <P.Content
        data-slot="sheet-content"
        className={cn(
          'fixed z-50 flex flex-col gap-4 bg-background shadow-lg transition ease-in-out',
          sides[side],
          className,
        )}
        {...props}
      >
        {children}
        <P.Close className="absolute top-4 right-4 rounded-xs opacity-70 transition-opacity hover:opacity-100">
          <XIcon className="size-4" />
          <span className="sr-only">Close</span>
        </P.Close>
      </P.Content>
    </P.Portal>
  );
}
type Div = React.ComponentProps<'div'>;
export const SheetHeader = styled<Div>('div', 'sheet-header', 'flex flex-col gap-1.5 p-4');
export const SheetFooter = styled<Div>('div', 'sheet-footer', 'mt-auto flex flex-col gap-2 p-4');
export const SheetTitle = styled(P.Title, 'sheet-title', 'font-semibold text-foreground');
export const SheetDescription = styled(P.Description, 'sheet-description', 'text-sm text-muted-foreground');
