/**
 * The sheet that shows a subagent's whole narration. It draws an ordinary turn, whose tool cards can
 * hold another subagent, so the cards reach it through context instead of importing it.
 */
import { createContext, useContext, type ComponentType } from 'react';
import type { SubagentToolMeta } from '../../agent/turn';
import type { SubagentTranscript } from './subagentTranscript';

export interface SubagentTranscriptSheetProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  transcript: SubagentTranscript;
  meta: SubagentToolMeta;
  running?: boolean;
}

export const TranscriptSheetContext = createContext<ComponentType<SubagentTranscriptSheetProps> | null>(null);

/** The sheet the surrounding turn view provides, or null outside one. */
export function useTranscriptSheet(): ComponentType<SubagentTranscriptSheetProps> | null {
  return useContext(TranscriptSheetContext);
}
