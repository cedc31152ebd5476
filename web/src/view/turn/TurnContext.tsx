/** Values every card inside one turn shares. */
import { createContext, useContext } from 'react';

export interface TurnContextValue {
  taskTitles: Map<string, string>;
  phone: boolean;
}

const EMPTY: TurnContextValue = { taskTitles: new Map(), phone: false };

export const TurnContext = createContext<TurnContextValue>(EMPTY);

export function useTurnContext(): TurnContextValue {
  return useContext(TurnContext);
}
