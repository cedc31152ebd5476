/**
 * The view of a running draft that fits one relay frame. The executor keeps the full draft; the
 * controller sees a slimmer copy, slimmed only as far as needed, in a fixed order of steps.
 */
import { slimToolForStore, slimToolForWire } from '../../agent/run';
import type { AssistantDraft, ToolCallEntry } from '../../agent/turn/records';

export const RESUME_STUB_TEXT = '(Resume checkpoint kept on the executor)';
export const OMITTED_RESULT_TEXT = '(Output omitted to fit the frame; see the full output on the executor)';
export const NORMAL_LIMIT = 716_800;
export const SLIM_FIRST_LIMIT = 262_144;
const OLD_KEEP = 8;
const SUB_TRANSCRIPT_KEEP = 4000;
const SUB_RUN_KEEP = 120;
const TOOL_MARKER = /<tool_use\b[^>]*\/>/g;

type Step = (draft: AssistantDraft) => void;

function tools(draft: AssistantDraft): ToolCallEntry[] {
  return draft.process.agentTools ?? [];
}

function isOld(index: number, count: number): boolean {
  return index < count - OLD_KEEP;
}

/** Replaces a result by the placeholder and lists it as omitted, so a controller can load it on demand. */
function omitResult(entry: ToolCallEntry): void {
  if (entry.resultText === undefined || entry.resultText === OMITTED_RESULT_TEXT) return;
  entry.resultText = OMITTED_RESULT_TEXT;
  entry.resultTruncated = true;
  if (!entry.omitted?.includes('resultText')) entry.omitted = [...(entry.omitted ?? []), 'resultText'];
}

function mapTools(draft: AssistantDraft, fn: (entry: ToolCallEntry, index: number, count: number) => ToolCallEntry) {
  const list = tools(draft);
  draft.process.agentTools = list.map((entry, i) => fn(entry, i, list.length));
}

const STEPS: Record<string, Step> = {
  dropSummaries(draft) {
    const events = draft.process.turnEvents;
    if (!events) return;
    draft.process.turnEvents = events.map((event) => {
      if (event.kind !== 'compaction' || event.summary === undefined) return event;
      const { summary: _summary, ...rest } = event;
      return rest;
    });
  },
  oldResults(draft) {
    mapTools(draft, (entry, i, n) => {
      if (!isOld(i, n)) return entry;
      const out = { ...entry };
      omitResult(out);
      return out;
    });
  },
  subTranscripts(draft) {
    mapTools(draft, (entry) => {
      const sub = entry.meta?.subTranscript;
      if (sub === undefined) return entry;
      const record = typeof sub === 'string' ? { content: sub } : (sub as Record<string, unknown>);
      if (record.truncated === true) return entry;
      const content = String(record.content ?? '').replace(TOOL_MARKER, '');
      const kept = { ...record, content: content.slice(-SUB_TRANSCRIPT_KEEP), tools: [], truncated: true };
      return { ...entry, meta: { ...entry.meta, subTranscript: kept } };
    });
  },
  allResults(draft) {
    mapTools(draft, (entry) => {
      const out = { ...entry };
      omitResult(out);
      return out;
    });
  },
  subRuns(draft) {
    mapTools(draft, (entry) => {
      const runs = entry.meta?.subRun;
      if (!Array.isArray(runs) || runs.length <= SUB_RUN_KEEP) return entry;
      return {
        ...entry,
        meta: { ...entry.meta, subRun: runs.slice(-SUB_RUN_KEEP), subRunOmitted: runs.length - SUB_RUN_KEEP },
      };
    });
  },
  pendingWrites(draft) {
    const writes = (name: string) => name === 'write_file' || name === 'edit';
    mapTools(draft, (entry) =>
      entry.status === 'running' && writes(entry.name) ? { ...entry, args: { path: entry.args?.path } } : entry,
    );
    const pending = draft.process.pendingTools;
    if (pending) {
      draft.process.pendingTools = pending.map((p) => {
        if (!writes(p.name)) return p;
        const path = /"path"\s*:\s*"((?:[^"\\]|\\.)*)"/.exec(p.argsText)?.[1];
        return {
          ...p,
          argsText: path === undefined ? '' : JSON.stringify({ path: JSON.parse(`"${path}"`) as string }),
        };
      });
    }
  },
  storeSlimming(draft) {
    mapTools(draft, (entry) => (entry.status === 'running' ? entry : slimToolForStore(entry)));
  },
  oldStoreSlimming(draft) {
    mapTools(draft, (entry, i, n) => (entry.status === 'running' || !isOld(i, n) ? entry : slimToolForStore(entry)));
  },
  oldWireSlimming(draft) {
    mapTools(draft, (entry, i, n) => (entry.status === 'running' || !isOld(i, n) ? entry : slimToolForWire(entry)));
  },
};

export const NORMAL_LADDER = Object.freeze([
  'dropSummaries',
  'oldResults',
  'subTranscripts',
  'allResults',
  'subRuns',
  'pendingWrites',
  'storeSlimming',
  'oldWireSlimming',
]);

export const SLIM_LADDER = Object.freeze([
  'oldStoreSlimming',
  'dropSummaries',
  'subTranscripts',
  'storeSlimming',
  'subRuns',
  'pendingWrites',
  'oldWireSlimming',
]);

/** The draft with its resume checkpoint replaced by a stub: the controller never resumes from it. */
function stubbed(draft: AssistantDraft): AssistantDraft {
  const process = { ...draft.process };
  if (process.agentTools) process.agentTools = [...process.agentTools];
  const resume = process.resume;
  if (resume) {
    process.resume = {
      ...resume,
      tail: resume.tail?.length ? [{ role: 'user', content: RESUME_STUB_TEXT }] : [],
      ...(resume.partialReasoning !== undefined ? { partialReasoning: RESUME_STUB_TEXT } : {}),
      sources: [],
      queries: [],
      artifacts: [],
    } as typeof resume;
  }
  return { ...draft, process };
}

export interface SlimResult {
  view: AssistantDraft;
  json: string;
  /** Steps applied (the next call starts there). */
  level: number;
}

/**
 * Applies the ladder's steps from `startLevel` on, one at a time, until the JSON fits. The steps
 * before `startLevel` are applied first without measuring (the level only grows while a turn streams).
 */
export function slimDraftView(
  draft: AssistantDraft,
  options: { slim?: boolean; startLevel?: number } = {},
): SlimResult {
  const ladder = options.slim ? SLIM_LADDER : NORMAL_LADDER;
  const view = stubbed(draft);
  let level = Math.min(options.startLevel ?? 0, ladder.length);
  for (let i = 0; i < level; i++) STEPS[ladder[i]!]!(view);
  let json = JSON.stringify(view);
  const limit = () => (options.slim && level === 0 ? SLIM_FIRST_LIMIT : NORMAL_LIMIT);
  while (json.length > limit() && level < ladder.length) {
    STEPS[ladder[level]!]!(view);
    level += 1;
    json = JSON.stringify(view);
  }
  return { view, json, level };
}
