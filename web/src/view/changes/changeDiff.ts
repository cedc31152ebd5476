/** The diff of a file the conversation changed against its baseline, and a hook over a list of them. */
import { useEffect, useMemo, useState } from 'react';
import type { BaselineRecord } from '../../agent/changes/baselines';
import { readChangeTexts, type ChangeTexts } from '../../agent/changes/changeTexts';
import { lineDiff, type FileDiff } from '../diff/lineDiff';

export type ChangeState =
  | { phase: 'loading' }
  | { phase: 'unavailable'; reason: 'no_baseline' | 'binary' | 'too_large' }
  | { phase: 'ready'; diff: FileDiff; deleted?: boolean };

/**
 * What the diff needs of the baseline store (the turn engine's `Baselines` fits); a reader that
 * knows where the baselines are (another computer) answers the texts itself.
 */
export interface BaselineReader {
  fileBaseline(conversationId: string, path: string): Promise<BaselineRecord | undefined>;
  changeTexts?(conversationId: string, root: string, path: string): Promise<ChangeTexts>;
}

/** The diff of the two texts of a change. */
export function changeStateOf(texts: ChangeTexts): ChangeState {
  if (texts.kind === 'unavailable') return { phase: 'unavailable', reason: texts.reason };
  const { original, existedBefore, current } = texts;
  if (current === undefined) {
    // Created and then removed again: nothing is left to show.
    if (!existedBefore) return { phase: 'ready', diff: { hunks: [], adds: 0, dels: 0, identical: true } };
    return { phase: 'ready', diff: lineDiff(original, ''), deleted: true };
  }
  return { phase: 'ready', diff: lineDiff(original, current) };
}

export async function computeChangeDiff(
  reader: BaselineReader,
  conversationId: string,
  root: string,
  path: string,
): Promise<ChangeState> {
  if (reader.changeTexts) {
    try {
      return changeStateOf(await reader.changeTexts(conversationId, root, path));
    } catch {
      return { phase: 'unavailable', reason: 'no_baseline' };
    }
  }
  return changeStateOf(await readChangeTexts(reader, conversationId, root, path));
}

/** A change is listed unless its diff is ready and shows no difference. */
export function isListedChange(state: ChangeState | undefined): boolean {
  return !(state?.phase === 'ready' && state.diff.identical && !state.deleted);
}

export function sumChanges(states: Iterable<ChangeState | undefined>): { adds: number; dels: number } {
  let adds = 0;
  let dels = 0;
  for (const state of states) {
    if (state?.phase !== 'ready') continue;
    adds += state.diff.adds;
    dels += state.diff.dels;
  }
  return { adds, dels };
}

export interface ChangeFileRef {
  path: string;
  touchCount: number;
  lastAt: number;
  /** With their statuses the diff is computed again when a running edit finishes. */
  touches?: readonly { status?: string }[];
}

/** Diffs of the given files, recomputed when a file is touched again or `refresh` is called. */
export function useChangeDiffs(
  reader: BaselineReader | null | undefined,
  sessionId: string | undefined,
  root: string | undefined,
  files: readonly ChangeFileRef[],
): {
  states: ReadonlyMap<string, ChangeState>;
  totals: { adds: number; dels: number };
  loading: boolean;
  refresh: () => void;
} {
  const [generation, setGeneration] = useState(0);
  const [states, setStates] = useState<ReadonlyMap<string, ChangeState>>(new Map());
  const signature = files
    .map((f) => `${f.path}|${f.touchCount}|${f.lastAt}|${(f.touches ?? []).map((t) => t.status ?? '').join(',')}`)
    .join('\n');
  useEffect(() => {
    if (!reader || !sessionId || !root) {
      setStates(new Map());
      return;
    }
    let live = true;
    const paths = files.map((f) => f.path);
    setStates(new Map(paths.map((p) => [p, { phase: 'loading' } as ChangeState])));
    for (const path of paths) {
      void computeChangeDiff(reader, sessionId, root, path).then((state) => {
        if (!live) return;
        setStates((previous) => new Map(previous).set(path, state));
      });
    }
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `files` is read through its signature: a new array with the same files computes nothing.
  }, [reader, sessionId, root, signature, generation]);
  const totals = useMemo(() => sumChanges([...states.values()].filter(isListedChange)), [states]);
  const loading = [...states.values()].some((s) => s.phase === 'loading');
  return { states, totals, loading, refresh: () => setGeneration((g) => g + 1) };
}
