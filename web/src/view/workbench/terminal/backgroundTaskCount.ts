/** How many background runs of a conversation are still going: commands and monitors. */
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { backgroundRuns, type BackgroundRun } from '../../../model/service/backgroundRuns';
import { useComputerBridge } from '../../services/ServicesProvider';
import { readShellTask, type ShellTask } from './terminalTasks';

export interface BackgroundTaskCount {
  commands: number;
  monitors: number;
  total: number;
}

/**
 * The registry's runs of the session, plus the listed tasks that are still running, belong to the
 * session's shell commands sent to the background, and are not in the registry.
 */
export function backgroundTaskCount(input: {
  sessionId: string;
  registry: readonly BackgroundRun[];
  backgroundRunIds: readonly string[];
  tasks: readonly ShellTask[];
}): BackgroundTaskCount {
  const runs = input.registry.filter((r) => r.sessionId === input.sessionId);
  const known = new Set(runs.map((r) => r.runId));
  const ids = new Set(input.backgroundRunIds);
  const moved = input.tasks.filter((t) => !t.finished && !known.has(t.runId) && ids.has(t.runId)).length;
  const monitors = runs.filter((r) => r.kind === 'monitor').length;
  const commands = runs.length - monitors + moved;
  return { commands, monitors, total: commands + monitors };
}

export const BACKGROUND_TASK_POLL_MS = 3000;

/**
 * The count for a conversation, live: the registry as it changes, and the task list polled every
 * 3 s while the conversation has shell commands sent to the background: the active computer's
 * task list, or what `given` reads.
 */
export function useBackgroundTaskCount(
  sessionId: string | undefined,
  backgroundRunIds: readonly string[],
  given?: () => Promise<unknown[]>,
): BackgroundTaskCount {
  const bridge = useComputerBridge();
  const list = given ?? bridge.listShellTasks;
  const registry = useSyncExternalStore(
    (listener) => backgroundRuns.subscribe(listener),
    () => registryVersion(),
  );
  const [tasks, setTasks] = useState<ShellTask[]>([]);
  const ids = backgroundRunIds.join('\n');
  useEffect(() => {
    if (!sessionId || !ids) {
      setTasks([]);
      return;
    }
    let alive = true;
    const read = () =>
      list().then(
        (raw) => {
          if (alive) setTasks((Array.isArray(raw) ? raw : []).map(readShellTask).filter((t): t is ShellTask => !!t));
        },
        () => undefined,
      );
    void read();
    const timer = setInterval(() => void read(), BACKGROUND_TASK_POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [sessionId, ids, list]);
  return useMemo(
    () =>
      sessionId
        ? backgroundTaskCount({ sessionId, registry: registry.runs, backgroundRunIds, tasks })
        : { commands: 0, monitors: 0, total: 0 },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the ids are compared by content
    [sessionId, registry, ids, tasks],
  );
}

// The registry hands out fresh arrays; one snapshot per change keeps React from looping.
let snapshot: { runs: BackgroundRun[] } | null = null;
let watching = false;
function registryVersion(): { runs: BackgroundRun[] } {
  if (!watching) {
    watching = true;
    backgroundRuns.subscribe(() => {
      snapshot = null;
    });
  }
  snapshot ??= { runs: backgroundRuns.list() };
  return snapshot;
}
