/**
 * How a note sent while a turn runs shows a leading skill or MCP name: the chat screen knows the
 * chips, so it hands the turn view a renderer instead of the view importing the screen.
 */
import { createContext, useContext, type ReactNode } from 'react';

/** The note's bubble content when its text starts with a named skill or server; null otherwise. */
export type NoteLeadRenderer = (text: string) => ReactNode | null;

export const NoteLeadContext = createContext<NoteLeadRenderer | null>(null);

export function useNoteLead(): NoteLeadRenderer | null {
  return useContext(NoteLeadContext);
}
