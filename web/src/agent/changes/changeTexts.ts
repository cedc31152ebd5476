/**
 * The two texts a change view compares: a file's original from the conversation's baseline and the
 * file as it is now. Read where the baselines are (this page, or the computer it controls), and
 * turned into a diff by the view.
 */
import { workspaceReadText } from '../../core/bridge/bridge';
import { callNative } from '../../core/host/callNative';
import type { BaselineRecord } from './baselines';

export const BASELINE_TEXT_MAX = 256_000;

export type ChangeTexts =
  | { kind: 'unavailable'; reason: 'no_baseline' | 'binary' | 'too_large' }
  /** `current` is absent when the file is gone (or cannot be read). */
  | { kind: 'texts'; original: string; existedBefore: boolean; current?: string };

export interface BaselineLookup {
  fileBaseline(conversationId: string, path: string): Promise<BaselineRecord | undefined>;
}

function textOf(answer: unknown): string | undefined {
  if (typeof answer === 'string') return answer;
  if (answer && typeof answer === 'object' && typeof (answer as { text?: unknown }).text === 'string')
    return (answer as { text: string }).text;
  return undefined;
}

export async function readChangeTexts(
  reader: BaselineLookup,
  conversationId: string,
  root: string,
  path: string,
): Promise<ChangeTexts> {
  let record: BaselineRecord | undefined;
  try {
    record = await reader.fileBaseline(conversationId, path);
  } catch {
    record = undefined;
  }
  if (!record) return { kind: 'unavailable', reason: 'no_baseline' };
  if (record.skipped === 'binary' || record.skipped === 'too_large')
    return { kind: 'unavailable', reason: record.skipped };
  let snapshotText: string | undefined;
  if (record.snapshot) {
    try {
      const read = await callNative<{ status: string; text: string }>('baseline_read_text', {
        snapshot: record.snapshot,
        maxBytes: BASELINE_TEXT_MAX,
      });
      if (read.status === 'binary') return { kind: 'unavailable', reason: 'binary' };
      if (read.status !== 'ok') return { kind: 'unavailable', reason: 'too_large' };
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
  return {
    kind: 'texts',
    original: snapshotText ?? record.content ?? '',
    existedBefore: !!record.snapshot || (record.content !== null && record.content !== undefined),
    ...(current === undefined ? {} : { current }),
  };
}

const REASONS = new Set(['no_baseline', 'binary', 'too_large']);

/**
 * Texts another computer answered, rebuilt field by field: anything that is not one of the two
 * shapes, or a text longer than a baseline read may be, reads as "no baseline".
 */
export function changeTextsOf(answer: unknown): ChangeTexts {
  const none: ChangeTexts = { kind: 'unavailable', reason: 'no_baseline' };
  if (!answer || typeof answer !== 'object') return none;
  const a = answer as Record<string, unknown>;
  if (a.kind === 'unavailable')
    return typeof a.reason === 'string' && REASONS.has(a.reason)
      ? { kind: 'unavailable', reason: a.reason as 'no_baseline' | 'binary' | 'too_large' }
      : none;
  if (a.kind !== 'texts' || typeof a.original !== 'string' || typeof a.existedBefore !== 'boolean') return none;
  if (a.current !== undefined && typeof a.current !== 'string') return none;
  const tooLong = (text: string) => text.length > BASELINE_TEXT_MAX;
  if (tooLong(a.original) || (typeof a.current === 'string' && tooLong(a.current))) return none;
  return {
    kind: 'texts',
    original: a.original,
    existedBefore: a.existedBefore,
    ...(typeof a.current === 'string' ? { current: a.current } : {}),
  };
}
