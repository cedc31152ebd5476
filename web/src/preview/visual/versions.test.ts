import { restoreVisualPage, visualPagesOf, visualVersions, type VisualMessageLike } from './versions';
import type { VisualPage } from './types';

const page: VisualPage = {
  schema: 2,
  head: '',
  sections: [
    { id: 'flow', kind: 'figure', html: '<qv-flow></qv-flow>' },
    { id: 'causes', heading: 'Causes', html: '<p>x</p>' },
  ],
  lede: 'The linker runs out of memory',
  status: 'working',
  facts: [{ value: '3', label: 'jobs', tone: 'warn' }],
  progress: [{ id: 'logs', title: 'Read the logs', state: 'done', result: 'found it', detail: '<p>d</p>' }],
  ledeStale: 2,
};

describe('restoreVisualPage', () => {
  it('gives back a well-formed page as a copy', () => {
    const restored = restoreVisualPage(JSON.parse(JSON.stringify(page)));
    expect(restored).toEqual(page);
    expect(restored?.sections[0]).not.toBe(page.sections[0]);
  });

  it('reads an older page with only head and sections', () => {
    expect(restoreVisualPage({ head: '<style></style>', sections: [{ id: 'a', html: '<p>1</p>' }] })).toEqual({
      head: '<style></style>',
      sections: [{ id: 'a', html: '<p>1</p>' }],
    });
  });

  it.each([
    ['not an object', 'page'],
    ['schema 3', { ...page, schema: 3 }],
    ['no head', { ...page, head: undefined }],
    ['sections not a list', { ...page, sections: {} }],
    ['a section id that is no id', { ...page, sections: [{ id: '1a', html: '' }] }],
    ['a section without html', { ...page, sections: [{ id: 'a' }] }],
    ['a stored kind "section"', { ...page, sections: [{ id: 'a', kind: 'section', html: '' }] }],
    ['an unknown kind', { ...page, sections: [{ id: 'a', kind: 'aside', html: '' }] }],
    ['a heading that is no text', { ...page, sections: [{ id: 'a', heading: 3, html: '' }] }],
    ['an unknown status', { ...page, status: 'paused' }],
    ['a lede that is no text', { ...page, lede: ['x'] }],
    ['bare as text', { ...page, bare: 'yes' }],
    ['a fact without label', { ...page, facts: [{ value: '1' }] }],
    ['a fact with an unknown tone', { ...page, facts: [{ value: '1', label: 'x', tone: 'red' }] }],
    ['a step in an unknown state', { ...page, progress: [{ id: 's', title: 'S', state: 'later' }] }],
    ['a step without title', { ...page, progress: [{ id: 's', state: 'done' }] }],
    ['a negative ledeStale', { ...page, ledeStale: -1 }],
    ['a fractional ledeStale', { ...page, ledeStale: 1.5 }],
  ])('refuses %s', (_name, stored) => {
    expect(restoreVisualPage(stored)).toBeUndefined();
  });
});

function call(id: string, meta: Record<string, unknown> | undefined, extra: Record<string, unknown> = {}) {
  return { id, name: 'visualize', status: 'done', args: { title: 'From args' }, meta, ...extra };
}

describe('visualVersions', () => {
  const messages: VisualMessageLike[] = [
    { key: 'u1', role: 'user' },
    {
      key: 'a1',
      role: 'assistant',
      process: {
        agentTools: [
          call('t1', { version: 1, title: 'Build', mode: 'full', html: '<p>v1</p>', page }, { startedAt: 10 }),
          { id: 'r1', name: 'read_file', status: 'done', meta: { html: 'x' } },
          call('t2', { version: 2, title: 'Build', mode: 'edit', page }),
          call('t3', undefined, { status: 'failed' }),
        ],
      },
    },
    {
      key: 'a2',
      role: 'assistant',
      process: {
        agentTools: [
          call('t4', { title: 'Other', mode: 'full', html: '<p>o</p>', page: { schema: 2, head: 7, sections: [] } }),
          call('t5', { mode: 'edit', html: '<p>o2</p>' }),
          { id: 't6', name: 'visualize', status: 'running' },
        ],
      },
    },
  ];

  it('lists every finished call in order, numbered by version else by position', () => {
    const versions = visualVersions(messages);
    expect(versions.map((v) => [v.n, v.toolId, v.messageKey, v.title, v.mode, v.needsHydrate])).toEqual([
      [1, 't1', 'a1', 'Build', 'full', false],
      [2, 't2', 'a1', 'Build', 'edit', true],
      [3, 't4', 'a2', 'Other', 'full', false],
      [4, 't5', 'a2', 'From args', 'edit', false],
    ]);
    expect(versions[0]).toMatchObject({ html: '<p>v1</p>', page, startedAt: 10 });
    // A stored page that does not read back is left out; the html still shows.
    expect(versions[2]?.page).toBeUndefined();
    expect(versions[2]?.html).toBe('<p>o</p>');
  });

  it('groups versions into pages, one starting at each full version', () => {
    const pages = visualPagesOf(visualVersions(messages));
    expect(pages.map((p) => p.map((v) => v.toolId))).toEqual([
      ['t1', 't2'],
      ['t4', 't5'],
    ]);
    expect(visualPagesOf([])).toEqual([]);
  });
});
