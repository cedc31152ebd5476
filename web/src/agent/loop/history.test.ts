import type { ToolCallEntry } from '../turn';
import {
  compactInstructionsFrom,
  compactionEligibility,
  extractSummary,
  keepLastRounds,
  rebuildModelHistory,
  toolSkeleton,
  type HistoryEntry,
} from './history';

const tool = (i: number, extra: Partial<ToolCallEntry> = {}): ToolCallEntry => ({
  step: 1,
  id: `c${i}`,
  name: 'read_file',
  args: { path: `f${i}.txt` },
  status: 'done',
  resultText: `body ${i}`,
  ...extra,
});

describe('history rebuild', () => {
  test('keepLastRounds', () => {
    const entries = ['u1', 'a1', 'u2', 'a2', 'u3', 'a3', 'u4', 'a4', 'u5', 'a5'].map((id) => ({
      id,
      role: id.startsWith('u') ? 'user' : 'assistant',
    }));
    expect(keepLastRounds(entries, 0)).toEqual([]);
    expect(keepLastRounds(entries, 2).map((e) => e.id)).toEqual(['u4', 'a4', 'u5', 'a5']);
    expect(keepLastRounds(entries, 9)).toHaveLength(10);
    expect(keepLastRounds(entries, -1)).toHaveLength(10);
  });

  test('a stored transcript replaces the user message before it; prose turns carry their tool skeleton', () => {
    const entries: HistoryEntry[] = [
      { role: 'assistant', content: 'orphan greeting' },
      { role: 'user', content: 'first question' },
      { role: 'assistant', content: '<think>hmm</think>answer one', tools: [tool(1)] },
      { role: 'user', content: 'second question' },
      {
        role: 'assistant',
        content: 'ignored',
        transcript: [
          { role: 'user', content: 'second question' },
          { role: 'assistant', content: 'answer two' },
        ],
      },
    ];
    expect(rebuildModelHistory(entries)).toEqual([
      { role: 'user', content: 'first question' },
      { role: 'assistant', content: 'answer one\n\n[Tools run in this turn]\n- read_file f1.txt → body 1' },
      { role: 'user', content: 'second question' },
      { role: 'assistant', content: 'answer two' },
    ]);
  });

  test('a skeleton of 250 calls lists 200; failed bodies are cut to 200; a skill manual stays whole', () => {
    const calls = Array.from({ length: 250 }, (_, i) => tool(i));
    expect(toolSkeleton(calls).split('\n').slice(0, 2)).toEqual([
      '[Tools run in this turn]',
      '(50 earlier calls omitted)',
    ]);
    const failed = toolSkeleton([tool(1, { status: 'failed', error: 'e'.repeat(500) })]);
    expect(failed).toBe(
      `[Tools run in this turn]\n- read_file f1.txt (failed) → ${'e'.repeat(200)}…(truncated here; this is not the complete result)`,
    );
    const skill = toolSkeleton([tool(1, { args: { path: '/skills/x/SKILL.md' }, resultText: 'line one\n\nline two' })]);
    expect(skill).toContain(
      '→ [Skill manual, full text below — still in effect, follow it directly]\nline one\n\nline two\n[End of skill manual]',
    );
  });

  test('eligibility, summary extraction and compact instructions', () => {
    expect(compactionEligibility([], 0)).toEqual({ reason: 'empty' });
    expect(
      compactionEligibility([{ role: 'user', content: '<conversation_summary>\nx\n</conversation_summary>' }], 9000),
    ).toEqual({ reason: 'nothingNew' });
    expect(compactionEligibility([{ role: 'user', content: 'x', images: [{ url: 'a' }] }], 100)).toEqual({
      reason: 'tooShort',
      tokens: 1700,
    });
    expect(extractSummary('<analysis>a</analysis>\n<summary>\nS\n</summary>')).toBe('S');
    expect(extractSummary('no tags')).toBe('no tags');
    expect(compactInstructionsFrom('# Rules\nx\n## Compact Instructions\nkeep paths\n### sub\nmore\n## Next\ny')).toBe(
      'keep paths\n### sub\nmore',
    );
  });
});
