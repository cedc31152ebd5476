import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AssistantDraft } from '../../agent/turn/records';
import { applyDraftDelta } from '../relay/draftDelta';
import { DraftStreamer, streamInterval } from './draftStreamer';
import { NORMAL_LIMIT, OMITTED_RESULT_TEXT, RESUME_STUB_TEXT, slimDraftView } from './draftSlim';
import { bigDraft } from './testing/bigDraft';

describe('draft slimming', () => {
  it('brings a 3 MB draft under 700 KiB, omitting old outputs and keeping the last 8', () => {
    const { view, json, level } = slimDraftView(bigDraft(200, 3));
    expect(json.length).toBeLessThanOrEqual(NORMAL_LIMIT);
    expect(level).toBeGreaterThan(0);
    const tools = view.process.agentTools!;
    expect(tools[0]!.resultText).toBe(OMITTED_RESULT_TEXT);
    expect(tools[0]!.resultTruncated).toBe(true);
    // Listed as omitted, so opening the card loads the output from the executor.
    expect(tools[0]!.omitted).toEqual(['resultText']);
    expect(view.process.resume!.tail).toEqual([{ role: 'user', content: RESUME_STUB_TEXT }]);
    expect(view.process.resume!.partialReasoning).toBe(RESUME_STUB_TEXT);
    expect(view.process.resume!.queries).toEqual([]);
    expect(view.process.turnEvents![0]).not.toHaveProperty('summary');
  });

  it('leaves a small draft whole apart from the checkpoint stub, and never changes the input', () => {
    const draft = bigDraft(10, 0.01);
    const before = JSON.stringify(draft);
    const { view, level } = slimDraftView(draft);
    expect(level).toBe(0);
    expect(view.process.agentTools).toEqual(draft.process.agentTools);
    expect(JSON.stringify(draft)).toBe(before);
  });

  it('slim controllers get the first result under 256 KiB untouched', () => {
    const { level } = slimDraftView(bigDraft(20, 0.2), { slim: true });
    expect(level).toBe(0);
    expect(slimDraftView(bigDraft(20, 0.3), { slim: true }).level).toBeGreaterThan(0);
  });
});

describe('draft streamer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [1, 100],
    [2, 100],
    [10, 417],
  ])('%i turns at once flush every %i ms', (streams, ms) => {
    expect(streamInterval(streams)).toBe(ms);
  });

  it('coalesces pushes per interval and sends deltas the controller can apply', () => {
    const frames: { type: string; payload: Record<string, unknown> }[] = [];
    const streamer = new DraftStreamer({
      caps: { deltaOk: true },
      intervalMs: () => 100,
      send: (type, payload) => frames.push({ type, payload }),
    });
    const draft = (text: string): AssistantDraft => ({
      content: text,
      status: 'streaming' as AssistantDraft['status'],
      process: {},
    });
    streamer.push(draft('a'));
    streamer.push(draft('ab'));
    streamer.push(draft('abc'));
    expect(frames.map((f) => f.type)).toEqual(['draft.snapshot']);
    vi.advanceTimersByTime(100);
    expect(frames.map((f) => f.type)).toEqual(['draft.snapshot', 'draft.delta']);
    let replica = frames[0]!.payload.draft;
    replica = applyDraftDelta(replica, frames[1]!.payload.ops as never);
    expect(replica).toEqual(draft('abc'));
    expect(frames.map((f) => f.payload.rev)).toEqual([1, 2]);
    streamer.forceSnapshot();
    expect(frames[2]).toEqual({ type: 'draft.snapshot', payload: { rev: 3, draft: draft('abc') } });
  });
});
