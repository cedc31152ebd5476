/**
 * Loads the detail fields a copy of a conversation left out (a tool card's `omitted` list) from
 * the computer that ran the call. The chat view provides one around each turn; cards without a
 * loader only show what they were given.
 */
import { createContext, useContext } from 'react';

export interface ToolDetailLoader {
  /** Fetches the omitted fields of the call `toolId` and puts them into the card's data. */
  load(toolId: string): Promise<void>;
}

export const ToolDetailLoaderContext = createContext<ToolDetailLoader | null>(null);

export function useToolDetailLoader(): ToolDetailLoader | null {
  return useContext(ToolDetailLoaderContext);
}
