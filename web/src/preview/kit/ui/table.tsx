import * as React from 'react';
import { cn } from '../utils';
import { styled } from './styled';

export function Table({ className, ...props }: React.ComponentProps<'table'>) {
  return (
    <div data-slot="table-container" className="relative w-full overflow-x-auto">
      <table data-slot="table" className={cn('w-full caption-bottom text-sm', className)} {...props} />
    </div>
  );
}
export const TableHeader = styled<React.ComponentProps<'thead'>>('thead', 'table-header', '[&_tr]:border-b');
export const TableBody = styled<React.ComponentProps<'tbody'>>('tbody', 'table-body', '[&_tr:last-child]:border-0');
export const TableFooter = styled<React.ComponentProps<'tfoot'>>(
  'tfoot',
  'table-footer',
  'border-t bg-muted/50 font-medium [&>tr]:last:border-b-0',
);
export const TableRow = styled<React.ComponentProps<'tr'>>(
  'tr',
  'table-row',
  'border-b transition-colors hover:bg-muted/50 data-[state=selected]:bg-muted',
);
export const TableHead = styled<React.ComponentProps<'th'>>(
  'th',
  'table-head',
  'h-10 px-2 text-left align-middle font-medium whitespace-nowrap text-foreground',
);
export const TableCell = styled<React.ComponentProps<'td'>>('td', 'table-cell', 'p-2 align-middle whitespace-nowrap');
export const TableCaption = styled<React.ComponentProps<'caption'>>(
  'caption',
  'table-caption',
  'mt-4 text-sm text-muted-foreground',
);
