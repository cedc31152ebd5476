/** The conversation's workspace, for file links, paths and project skills in the messages. */
import { createContext } from 'react';

export const ChatWorkspace = createContext<{ id?: string; name: string; root: string; roots: string[] } | null>(null);
