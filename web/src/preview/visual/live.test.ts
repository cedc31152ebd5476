import { liveFileTail, liveVisualFromArgs, liveVisualOfMessages, type LiveVisualPrevious } from './live';
import type { VisualPage } from './types';

const earlier: VisualPage = {
  schema: 2,
  head: '',
  sections: [{ id: 'old', heading: 'Old finding', html: '<p>kept from before</p>' }],
  lede: 'Earlier conclusion',
};
const previous = (over: Partial<LiveVisualPrevious> = {}): LiveVisualPrevious => ({
  title: 'Build failures',
  page: earlier,
  ...over,
});

describe('liveVisualFromArgs', () => {
  it.each([
    ['', 'unknown'],
    ['{"title": "Build', 'unknown'],
    ['{"title": "Build", "restart": true', 'unknown'],
    ['{"title": "Build", "sections": [', 'full'],
    ['{"title": "Build", "lede": "', 'full'],
    ['{"title": "Build", "progress": [{"id": "lo', 'full'],
  ])('before any content %j is %s with no html', (text, mode) => {
    expect(liveVisualFromArgs('t1', text, undefined)).toMatchObject({ toolId: 't1', mode, html: '' });
  });

  it('draws a new page from what was streamed so far, then the final one', () => {
    const head = '{"title": "Build", "lede": "The linker", "sections": [{"id": "flow", "html": "<div><p>Step one';
    const live = liveVisualFromArgs('t1', head, undefined);
    expect(live).toMatchObject({ mode: 'full', htmlComplete: false, title: 'Build' });
    expect(live.html).toContain('<h1>Build</h1>');
    expect(live.html).toContain('The linker');
    // Lenient: an unfinished fragment is drawn rather than skipped.
    expect(live.html).toContain('<p>Step one');
    const done = liveVisualFromArgs('t1', head + '</p></div>"}]}', undefined);
    expect(done).toMatchObject({ mode: 'full', htmlComplete: true });
  });

  it('skips bad entries instead of failing', () => {
    const text =
      '{"title": "B", "sections": ["junk", {"id": "9x"}, {"id": "ok", "html": "<p>fine</p>"}], "progress": [{"id": "s", "title": "S", "state": "later"}]';
    const live = liveVisualFromArgs('t1', text, undefined);
    expect(live.mode).toBe('full');
    expect(live.html).toContain('<p>fine</p>');
    expect(live.html).not.toContain('later');
  });

  it.each([
    ['the same title in a later turn', '{"title": "Build failures", "lede": "New', { earlierTurn: true }, true],
    [
      'a title still being typed that starts the same',
      '{"lede": "New", "title": "Build fai',
      { earlierTurn: true },
      true,
    ],
    ['no title yet', '{"lede": "New', { earlierTurn: true }, true],
    ['a different title in the same turn', '{"title": "Other", "lede": "New', {}, true],
    ['a different finished title in a later turn', '{"title": "Build fai", "lede": "New', { earlierTurn: true }, false],
    ['a different title in a later turn', '{"title": "Other", "lede": "New', { earlierTurn: true }, false],
    ['restart', '{"title": "Build failures", "restart": true, "lede": "New', {}, false],
    ['an older page without schema', '{"lede": "New', { page: { head: '', sections: [earlier.sections[0]!] } }, false],
  ])('%s: continues the page %s', (_name, text, over, continued) => {
    const live = liveVisualFromArgs('t2', text, previous(over as Partial<LiveVisualPrevious>));
    expect(live.mode).toBe('full');
    expect(live.html.includes('kept from before')).toBe(continued);
    expect(live.html).toContain('New');
  });

  it.each([
    ['a page that is not known here', { page: undefined }],
    [
      'a page with a script in a section',
      { page: { ...earlier, sections: [{ id: 'x', html: '<script>go()</script>' }] } },
    ],
    ['a page with a script in its head', { page: { ...earlier, head: '<SCRIPT src="https://x"></SCRIPT>' } }],
  ])('an update of %s is not drawn live', (_name, over) => {
    const live = liveVisualFromArgs('t2', '{"title": "Build failures", "lede": "New"}', previous(over));
    expect(live).toMatchObject({ mode: 'edit', html: '', title: 'Build failures' });
  });

  it('uses the caller’s parse when it has one', () => {
    const live = liveVisualFromArgs('t3', 'not json at all', undefined, { title: 'T', lede: 'Parsed' });
    expect(live).toMatchObject({ mode: 'full', htmlComplete: true });
    expect(live.html).toContain('Parsed');
  });
});

describe('liveFileTail', () => {
  const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i + 1}`).join('\n');
  it.each([
    [
      'a short write',
      { path: 'a.ts', content: 'one\ntwo' },
      { path: 'a.ts', tail: 'one\ntwo', firstLine: 1, lines: 2 },
    ],
    ['the last 40 of 50 lines', { path: 'b.ts', content: lines(50) }, { firstLine: 11, lines: 50 }],
    ['an edit', { path: 'c.ts', old_string: 'x', new_string: 'y\nz' }, { tail: 'y\nz', firstLine: 1, lines: 2 }],
    ['no content yet', { path: 'd.ts' }, { tail: '', firstLine: 1, lines: 1 }],
  ])('%s', (_name, args, want) => {
    const text = JSON.stringify(args);
    expect(liveFileTail(text.slice(0, -1))).toMatchObject(want);
  });

  it('keeps at most the last 4,000 characters', () => {
    const long = 'a'.repeat(5000) + '\n' + 'b'.repeat(5000) + '\nend';
    const live = liveFileTail(JSON.stringify({ path: 'p', content: long }));
    expect(live.tail.length).toBe(4000);
    expect(live.tail.endsWith('\nend')).toBe(true);
    expect(live).toMatchObject({ firstLine: 2, lines: 3 });
  });
});

describe('liveVisualOfMessages', () => {
  const page: VisualPage = { schema: 2, head: '', sections: [{ id: 'a', html: '<p>first version</p>' }], lede: 'x' };
  const finished = {
    id: 'v1',
    name: 'visualize',
    status: 'done',
    meta: { version: 1, title: 'Plan', mode: 'full', page },
  };
  const streaming = (tools: unknown[], pending: { id: string; name: string; argsText: string }[]) => ({
    key: 'a2',
    role: 'assistant',
    status: 'streaming',
    process: { agentTools: tools as never, pendingTools: pending },
  });
  const earlierAnswer = { key: 'a1', role: 'assistant', status: 'done', process: { agentTools: [finished] } };
  const partial = { id: 'p1', name: 'visualize', argsText: '{"title": "Plan", "lede": "Second' };

  it('draws the pending call over the latest version', () => {
    const live = liveVisualOfMessages([earlierAnswer, { key: 'u2', role: 'user' }, streaming([], [partial])]);
    expect(live).toMatchObject({ toolId: 'p1', mode: 'full', htmlComplete: false });
    expect(live?.html).toContain('first version');
    expect(live?.html).toContain('Second');
  });

  it('treats a version of the same streaming answer as this turn’s', () => {
    const other = { ...partial, argsText: '{"title": "Other", "lede": "Second' };
    const sameTurn = liveVisualOfMessages([{ key: 'u1', role: 'user' }, streaming([finished], [other])]);
    expect(sameTurn?.html).toContain('first version');
    const laterTurn = liveVisualOfMessages([earlierAnswer, { key: 'u2', role: 'user' }, streaming([], [other])]);
    expect(laterTurn?.html).not.toContain('first version');
  });

  it.each([
    ['no messages', []],
    ['a finished answer', [{ ...earlierAnswer, process: { agentTools: [], pendingTools: [partial] } }]],
    ['a streaming answer writing another tool', [streaming([], [{ id: 'w', name: 'write_file', argsText: '{' }])]],
  ])('is nothing for %s', (_name, messages) => {
    expect(liveVisualOfMessages(messages as never)).toBeUndefined();
  });
});
