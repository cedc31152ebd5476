import { describe, expect, test } from 'vitest';
import { describeUiChanges, diffTreeLines, treeReallyChanged, withReadouts, type ChangeReport } from './diff';

const report = (oldText: string, newText: string, readouts?: [string[], string[]]): ChangeReport => {
  let diff = diffTreeLines(oldText, newText);
  if (readouts) diff = withReadouts(diff, readouts[0], readouts[1]);
  return { diff, text: newText };
};

describe('tree diffs', () => {
  test('an element that only moved is not a change', () => {
    const r = report('button "OK" #e1 @10,20\nlabel "A"', 'button "OK" #e1 @300,-4\nlabel "A"');
    expect(r.diff).toMatchObject({ added: [], gone: [], removed: 0 });
    expect(treeReallyChanged(r)).toBe(false);
    expect(describeUiChanges(r)).toBe('Accessibility tree: no change.');
  });

  test('fold notes and blank lines are not compared', () => {
    const r = report('list #e1\n  … 4 more', 'list #e1\n\n  … 9 more');
    expect(r.diff.added).toEqual([]);
    expect(r.diff.removed).toBe(0);
  });

  test('repeated lines are matched one for one', () => {
    const r = report('item "x"\nitem "x"', 'item "x"');
    expect(r.diff.gone).toEqual(['item "x"']);
    expect(r.diff.ratio).toBeCloseTo(1 / 3);
  });

  test.each([
    ['a scroll position that moved', 'list #e1\nscrollbar [vertical 40%]', 'list #e1\nscrollbar [vertical 60%]', true],
    ['a scrollbar that only appeared', 'list #e1', 'list #e1\nscrollbar [vertical 0%]', false],
    ['a scroll line without a name', 'list #e1\nscroll pane', 'list #e1\nscroll area', false],
    ['a named scroll control', 'scroll "Volume" =1', 'scroll "Volume" =2', true],
    ['a new button', 'list #e1', 'list #e1\nbutton "Next" #e2', true],
  ])('%s: really changed %s', (_name, before, after, changed) => {
    expect(treeReallyChanged(report(before, after))).toBe(changed);
  });

  test('a changed readout shows as added and gone readout lines', () => {
    const r = report('label "Count"', 'label "Count"', [['Clicks: 1'], ['Clicks: "2"']]);
    expect(r.diff.added).toEqual([`text "Clicks: '2'" [readout]`]);
    expect(r.diff.gone).toEqual(['text "Clicks: 1" [readout]']);
    expect(r.diff.removed).toBe(1);
    expect(treeReallyChanged(r)).toBe(true);
    expect(describeUiChanges(r)).toContain('Gone: text "Clicks: 1"');
  });

  test('a small change lists the new lines and the heads of the gone ones', () => {
    const before = Array.from({ length: 10 }, (_, i) => `button "B${i}" #e${i} @1,${i}`).join('\n');
    const after = `${before.replace('button "B3" #e3 @1,3', 'button "C3" #e30 @1,3')}\nlabel "Done" — "saved 3 files"`;
    const text = describeUiChanges(report(before, after));
    expect(text).toContain('+2 \u22121');
    expect(text).toContain('* button "C3" #e30 @1,3\n* label "Done" — "saved 3 files"');
    expect(text).toContain('Gone: button "B3"');
  });

  test('a large change shows the compact structure, cut at 6000 characters', () => {
    const after = Array.from({ length: 400 }, (_, i) => `cell "row ${i}" #e${i + 100}`).join('\n');
    const r: ChangeReport = { ...report('dialog "Old"', after), compact: `${after}\n… snapshot with ref=e5 to expand` };
    const text = describeUiChanges(r);
    expect(text.startsWith('The UI changed substantially (likely a new screen or dialog). Current structure:')).toBe(
      true,
    );
    expect(text).toContain('… (truncated; snapshot for the rest)');
    expect(text.length).toBeLessThan(6300);
  });
});
