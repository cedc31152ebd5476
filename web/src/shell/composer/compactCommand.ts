/**
 * "/compact" typed in the composer: the conversation's history becomes one summary, and no
 * question goes to the model. Text after the command tells the summary what to keep.
 */
import type { SendContext } from '../services';

export interface CompactCommand {
  instructions?: string;
}

/** The command in a typed message, or nothing when the message is not one. */
export function parseCompactCommand(text: string): CompactCommand | undefined {
  const match = /^\/compact(?:\s+([\s\S]*))?$/.exec(text.trim());
  if (!match) return undefined;
  const instructions = match[1]?.trim();
  return instructions ? { instructions } : {};
}

/** The send record of a compaction the user asked for. */
export function compactContext(context: SendContext, command: CompactCommand): SendContext {
  return {
    ...context,
    compactSession: { trigger: 'manual', ...(command.instructions ? { instructions: command.instructions } : {}) },
  };
}

/** Why a compaction did not run, as the chat store reports it: the key of its text. */
export function compactSkipText(reason: string): string {
  switch (reason) {
    case 'nothingNew':
      return 'shell:composer.compact.nothingNew';
    case 'tooShort':
      return 'shell:composer.compact.tooShort';
    default:
      return 'shell:composer.compact.empty';
  }
}
