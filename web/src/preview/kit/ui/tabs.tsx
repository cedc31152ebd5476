import { Tabs as P } from 'radix-ui';
import { styled } from './styled';

export const Tabs = styled(P.Root, 'tabs', 'flex flex-col gap-2');
export const TabsList = styled(
  P.List,
  'tabs-list',
  'inline-flex h-9 w-fit items-center justify-center rounded-lg bg-muted p-[3px] text-muted-foreground',
);
export const TabsTrigger = styled(
  P.Trigger,
  'tabs-trigger',
  'inline-flex h-[calc(100%-1px)] flex-1 items-center justify-center gap-1.5 rounded-md border border-transparent px-2 py-1 text-sm font-medium whitespace-nowrap text-foreground transition-[color,box-shadow] focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:pointer-events-none disabled:opacity-50 data-[state=active]:bg-background data-[state=active]:shadow-sm',
);
export const TabsContent = styled(P.Content, 'tabs-content', 'flex-1 outline-none');
