import { render, screen } from '@testing-library/react';
import { DiffCounter, HunkDiff, SplitDiff, UnifiedDiff, hiddenBetween, pairSplitRows } from './DiffViews';
import { lineDiff, type FileDiff } from './lineDiff';

const lines = (n: number, prefix = 'l') => Array.from({ length: n }, (_, i) => `${prefix}${i + 1}`).join('\n') + '\n';

describe('lineDiff', () => {
  test('one changed line in a long file is one hunk with three lines of context', () => {
    const before = lines(20);
    const after = before.replace('l10\n', 'ten\n');
    const diff = lineDiff(before, after);
    expect(diff).toMatchObject({ adds: 1, dels: 1 });
    expect(diff.hunks).toHaveLength(1);
    expect(diff.hunks[0]).toMatchObject({ oldStart: 7, newStart: 7 });
    expect(diff.hunks[0]!.lines.map((l) => l.kind).join(',')).toBe('ctx,ctx,ctx,del,add,ctx,ctx,ctx');
  });

  test('changes far apart make separate hunks; identical texts say so', () => {
    const before = lines(60);
    const after = before.replace('l5\n', 'five\n').replace('l50\n', 'fifty\n');
    expect(lineDiff(before, after).hunks.map((h) => h.oldStart)).toEqual([2, 47]);
    expect(lineDiff('a\n', 'a\n')).toMatchObject({ identical: true, hunks: [] });
  });
});

describe('diff views', () => {
  test('split rows zip a run of deletions with the additions after it', () => {
    const diff = lineDiff('a\nb\nc\n', 'x\n');
    const rows = pairSplitRows(diff.hunks[0]!.lines);
    expect(rows.map((r) => [r.left?.text ?? null, r.right?.text ?? null])).toEqual([
      ['a', 'x'],
      ['b', null],
      ['c', null],
    ]);
    render(<SplitDiff diff={diff} />);
    expect(screen.getAllByTestId('split-row')).toHaveLength(3);
    expect(document.querySelectorAll('[data-kind="empty"]')).toHaveLength(2);
  });

  test('gap rows count the unchanged lines between hunks', () => {
    const hunk = (oldStart: number, n: number) => ({
      oldStart,
      newStart: oldStart,
      lines: Array.from({ length: n }, (_, i) => ({
        kind: 'ctx' as const,
        text: `t${i}`,
        oldLine: oldStart + i,
        newLine: oldStart + i,
      })),
    });
    const diff: FileDiff = { hunks: [hunk(10, 5), hunk(40, 2), hunk(42, 1)], adds: 0, dels: 0 };
    expect(hiddenBetween(diff.hunks[0]!, diff.hunks[1]!)).toBe(25);
    render(<UnifiedDiff diff={diff} />);
    expect([...document.querySelectorAll('[data-kind="gap"]')].map((g) => g.textContent)).toEqual([
      '25 unchanged lines hidden',
      '···',
    ]);
  });

  test('an identical file shows only its note, even with hunks', () => {
    const diff = { ...lineDiff('a\n', 'b\n'), identical: true };
    render(<UnifiedDiff diff={diff} />);
    expect(screen.getByTestId('diff-identical').textContent).toBe('Same as before the session started');
    expect(document.querySelector('.qv-diff-row')).toBeNull();
  });

  test('an edit at line 120 numbers its rows from 120; a cut snippet says so', () => {
    render(<HunkDiff hunk={{ line: 120, before: 'old\nsame\n', after: 'new\nsame\n', truncated: true }} />);
    expect([...document.querySelectorAll('.qv-diff-num')].map((n) => n.textContent)).toEqual(['120', '120', '121']);
    expect(screen.getByTestId('hunk-truncated')).toBeTruthy();
  });

  test('the counter shows only non-zero sides, with a real minus sign', () => {
    const { container, rerender } = render(<DiffCounter adds={3} dels={0} />);
    expect(container.textContent).toBe('+3');
    rerender(<DiffCounter adds={0} dels={2} />);
    expect(container.textContent).toBe('\u22122');
    rerender(<DiffCounter adds={0} dels={0} />);
    expect(container.textContent).toBe('');
  });
});
