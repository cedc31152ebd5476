/**
 * When the markdown renderer loads and warms up: for conversations and answers, which the sign-in
 * page has none of. After a sign-in it waits for the workbench's first paint to be done, then for
 * idle time. A turn started before that starts it at once: its answer would otherwise meet the
 * pipeline cold, or the warm-up's blocks would land among the answer's first frames.
 */
import type { ConversationRunManager } from '../agent/run/runManager';
import { runWhenIdle } from '../core/page/runWhenIdle';
import { whenWorkbenchShown } from '../shell/workbenchShown';
import { preloadMarkdown, warmMarkdown } from '../view';

export function preloadMarkdownWhenNeeded(runs: Pick<ConversationRunManager, 'subscribe' | 'runningSessionIds'>): void {
  let started = false;
  const start = () => {
    if (started) return;
    started = true;
    stopWatching();
    void preloadMarkdown()
      .then(() => warmMarkdown())
      .catch((error: unknown) => console.warn('markdown renderer not preloaded', error));
  };
  const stopWatching = runs.subscribe(() => {
    if (runs.runningSessionIds().length > 0) whenWorkbenchShown(start);
  });
  whenWorkbenchShown(() => runWhenIdle(start, 1500));
}
