import { phonePanelOf, phonePanelSubject, withPhonePanel, withoutPhonePanel } from './phonePanelRoute';

describe('phone pages in the route search', () => {
  test.each([
    [{ panel: 'board' }, 'board'],
    [{ panel: 'changes', file: 'a.ts' }, 'changes'],
    [{ panel: 'boards' }, null],
    [{ panel: 7 }, null],
    [{}, null],
  ])('%j names %s', (search, panel) => {
    expect(phonePanelOf(search)).toBe(panel);
  });

  test('a subject is read only for the page that is open', () => {
    expect(phonePanelSubject({ panel: 'changes', file: 'src/a.ts' }, 'changes')).toBe('src/a.ts');
    expect(phonePanelSubject({ panel: 'terminal', terminal: 'r1' }, 'terminal')).toBe('r1');
    expect(phonePanelSubject({ panel: 'visual', file: 'src/a.ts' }, 'changes')).toBeUndefined();
    expect(phonePanelSubject({ panel: 'changes', file: '' }, 'changes')).toBeUndefined();
    expect(phonePanelSubject({ panel: 'board', file: 'x' }, 'board')).toBeUndefined();
  });

  test('opening one page replaces another and its subject, keeping the rest of the search', () => {
    const search = { q: 'keep', panel: 'terminal', terminal: 'r1' };
    expect(withPhonePanel(search, 'changes', 'b.ts')).toEqual({ q: 'keep', panel: 'changes', file: 'b.ts' });
    expect(withPhonePanel(search, 'board', 'ignored')).toEqual({ q: 'keep', panel: 'board' });
    expect(withoutPhonePanel({ q: 'keep', panel: 'changes', file: 'b.ts' })).toEqual({ q: 'keep' });
  });
});
