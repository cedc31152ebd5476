/** What the surrounding view tells every markdown renderer inside it. */
import { createContext, useContext } from 'react';
import type { WebSource } from '../../agent/turn';

export interface MarkdownEnv {
  workspacePath?: string;
  roots?: string[];
  hints?: string[];
  sources?: WebSource[];
}

export const MarkdownEnvContext = createContext<MarkdownEnv>({});

export function useMarkdownEnv(): MarkdownEnv {
  return useContext(MarkdownEnvContext);
}
