import { Collapsible as P } from 'radix-ui';

export const Collapsible = P.Root;
export const CollapsibleTrigger = P.CollapsibleTrigger;
export const CollapsibleContent = P.CollapsibleContent;
