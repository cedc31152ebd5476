import { Accordion as P } from 'radix-ui';
import { ChevronDownIcon } from 'lucide-react';
import { cn } from '../utils';
import { styled } from './styled';

export const Accordion = styled(P.Root, 'accordion', '');
export const AccordionItem = styled(P.Item, 'accordion-item', 'border-b last:border-b-0');
export function AccordionTrigger({ className, children, ...props }: P.AccordionTriggerProps) {
  return (
    <P.Header className="flex">
      <P.Trigger
        data-slot="accordion-trigger"
        className={cn(
          'flex flex-1 items-start justify-between gap-4 rounded-md py-4 text-left text-sm font-medium transition-all outline-none hover:underline focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:pointer-events-none disabled:opacity-50 [&[data-state=open]>svg]:rotate-180',
          className,
        )}
        {...props}
      >
        {children}
        <ChevronDownIcon className="pointer-events-none size-4 shrink-0 translate-y-0.5 text-muted-foreground transition-transform duration-200" />
      </P.Trigger>
    </P.Header>
  );
}
export function AccordionContent({ className, children, ...props }: P.AccordionContentProps) {
  return (
    <P.Content
      data-slot="accordion-content"
      className="overflow-hidden text-sm data-[state=closed]:animate-accordion-up data-[state=open]:animate-accordion-down"
      {...props}
    >
      <div className={cn('pt-0 pb-4', className)}>{children}</div>
    </P.Content>
  );
}
