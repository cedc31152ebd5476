import * as React from 'react';
import { Dialog as P } from 'radix-ui';
import { XIcon } from 'lucide-react';
import { cn } from '../utils';
import { styled } from './styled';

export const Dialog = P.Root;
export const DialogTrigger = P.Trigger;
export const DialogPortal = P.Portal;
export const DialogClose = P.Close;
export const DialogOverlay = styled(
  P.Overlay,
  'dialog-overlay',
  'fixed inset-0 z-50 bg-black/50 data-[state=closed]:animate-out data-[state=closed]:fade-out-0 data-[state=open]:animate-in data-[state=open]:fade-in-0',
);
export function DialogContent({
  className,
  children,
  showCloseButton = true,
  ...props
}: P.DialogContentProps & { showCloseButton?: boolean }) {
  return (
    <P.Portal>
      <DialogOverlay />
      <P.Content
        data-slot="dialog-content"
        className={cn(
          'fixed top-[50%] left-[50%] z-50 grid w-full max-w-[calc(100%-2rem)] translate-x-[-50%] translate-y-[-50%] gap-4 rounded-lg border bg-background p-6 shadow-lg duration-200 data-[state=closed]:animate-out data-[state=closed]:fade-out-0 data-[state=closed]:zoom-out-95 data-[state=open]:animate-in data-[state=open]:fade-in-0 data-[state=open]:zoom-in-95 sm:max-w-lg',
          className,
        )}
        {...props}
      >
        {children}
        {showCloseButton && (
          <P.Close className="absolute top-4 right-4 rounded-xs opacity-70 transition-opacity hover:opacity-100 [&_svg]:size-4">
            <XIcon />
            <span className="sr-only">Close</span>
          </P.Close>
        )}
      </P.Content>
    </P.Portal>
  );
}
type Div = React.ComponentProps<'div'>;
export const DialogHeader = styled<Div>('div', 'dialog-header', 'flex flex-col gap-2 text-center sm:text-left');
export const DialogFooter = styled<Div>(
  'div',
  'dialog-footer',
  'flex flex-col-reverse gap-2 sm:flex-row sm:justify-end',
);
export const DialogTitle = styled(P.Title, 'dialog-title', 'text-lg leading-none font-semibold');
export const DialogDescription = styled(P.Description, 'dialog-description', 'text-sm text-muted-foreground');
