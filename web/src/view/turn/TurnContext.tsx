/** Values every card inside one turn shares. */
import { createContext, useContext } from 'react';
import type { BrowserStepEntry } from './BrowserStep';

export interface TurnContextValue {
  taskTitles: Map<string, string>;
  phone: boolean;
  /** The turn's browser steps, for the step viewer's previous / next. */
  browserSteps?: BrowserStepEntry[];
}

const EMPTY: TurnContextValue = { taskTitles: new Map(), phone: false };

export const TurnContext = createContext<TurnContextValue>(EMPTY);

export function useTurnContext(): TurnContextValue {
  return useContext(TurnContext);
}
