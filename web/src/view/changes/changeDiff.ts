/** The diff of a file the conversation changed against its baseline, and a hook over a list of them. */
import { useEffect, useMemo, useState } from 'react';
import type { BaselineRecord } from '../../agent/changes/baselines';
import { callNative } from '../../core/host/callNative';
import { workspaceReadText } from '../../core/bridge/bridge';
import { lineDiff, type FileDiff } from '../diff/lineDiff';

export const BASELINE_TEXT_MAX = 256_000;

export type ChangeState =
  | { phase: 'loading' }
  | { phase: 'unavailable'; reason: 'no_baseline' | 'binary' | 'too_large' }
  | { phase: 'ready'; diff: FileDiff; deleted?: boolean };

/** What the diff needs of the baseline store (the turn engine's `Baselines` fits). */
export interface BaselineReader {
  fileBaseline(conversationId: string, path: string): Promise<BaselineRecord | undefined>;
}

function textOf(answer: unknown): string | undefined {
  if (typeof answer === 'string') return answer;
  if (answer && typeof answer === 'object' && typeof (answer as { text?: unknown }).text === 'string')
    return (answer as { text: string }).text;
  return undefined;
}

export async function computeChangeDiff(
  reader: BaselineReader,
  conversationId: string,
  root: string,
  path: string,
): Promise<ChangeState> {
  let record: BaselineRecord | undefined;
  try {
    record = await reader.fileBaseline(conversationId, path);
  } catch {
    record = undefined;
  }
  if (!record) return { phase: 'unavailable', reason: 'no_baseline' };
  if (record.skipped === 'binary' || record.skipped === 'too_large')
    return { phase: 'unavailable', reason: record.skipped };
  let snapshotText: string | undefined;
  if (record.snapshot) {
    try {
      const read = await callNative<{ status: string; text: string }>('baseline_read_text', {
        snapshot: record.snapshot,
        maxBytes: BASELINE_TEXT_MAX,
      });
      if (read.status === 'binary') return { phase: 'unavailable', reason: 'binary' };
      if (read.status !== 'ok') return { phase: 'unavailable', reason: 'too_large' };
      snapshotText = read.text;
    } catch {
      snapshotText = undefined;
    }
  }
  let current: string | undefined;
  try {
    current = textOf(await workspaceReadText(root, path, BASELINE_TEXT_MAX));
  } catch {
    current = undefined;
  }
  const original = snapshotText ?? record.content ?? '';
  const existedBefore = !!record.snapshot || (record.content !== null && record.content !== undefined);
  if (current === undefined) {
    // Created and then removed again: nothing is left to show.
    if (!existedBefore) return { phase: 'ready', diff: { hunks: [], adds: 0, dels: 0, identical: true } };
    return { phase: 'ready', diff: lineDiff(original, ''), deleted: true };
  }
  return { phase: 'ready', diff: lineDiff(original, current) };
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
