/**
 * "/compact" typed in the composer: the conversation's history becomes one summary, and no
 * question goes to the model. Text after the command tells the summary what to keep.
 */
import { useEffect, useRef } from 'react';
import { type SendContext } from '../services';
import { useShellServices } from '../useShellServices';
import { showToast } from '../ui/toast';
import { useT } from '../ui/useT';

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
function compactSkipText(reason: string): string {
  switch (reason) {
    case 'nothingNew':
      return 'shell:composer.compact.nothingNew';
    case 'tooShort':
      return 'shell:composer.compact.tooShort';
    default:
      return 'shell:composer.compact.empty';
  }
}

/**
 * A compaction asked for that did not run leaves no pair behind, only the chat store's notice:
 * it is shown once, here or after a turn on a controlled computer, then cleared.
 */
export function useCompactNotices(): void {
  const { chat } = useShellServices();
  const { t } = useT();
  const shown = useRef<number | undefined>(undefined);
  useEffect(() => {
    const show = () => {
      const state = chat.store.getState();
      const notice = state.compactNotice;
      if (!notice || shown.current === notice.at) return;
      shown.current = notice.at;
      showToast('info', t(compactSkipText(notice.reason), { tokens: notice.tokens }), { key: 'compact-notice' });
      state.clearCompactNotice?.(notice.at);
    };
    show();
    return chat.store.subscribe(show);
  }, [chat.store, t]);
}
