import { runVisualizeCall, VISUAL_PAGE_LIMIT, type VisualState } from './visualizeCall';

function ok(args: Record<string, unknown>, prev: VisualState | undefined, turn = 't1') {
  const r = runVisualizeCall(args, prev, turn);
  if (!r.ok || !r.state) throw new Error(r.content);
  return r;
}

describe('visualize calls', () => {
  it.each([
    [{ title: 'T' }, 'Nothing was changed: this call carried no content (got only `title`).'],
    [{}, "`title` is required: a short name for this visual, in the user's language."],
    [{ title: 'T', sections: 'x' }, '`sections` must be an array of {id, html} (or {id, remove: true}).'],
  ])('%j is refused as invalid arguments', (args, content) => {
    const r = runVisualizeCall(args, undefined, 't1');
    expect(r).toMatchObject({ ok: false, error: 'invalid_arguments' });
    expect(r.content.startsWith(content)).toBe(true);
  });

  it('answers a first call with the golden summary', () => {
    const r = ok({ title: 'Why the build fails', lede: 'The linker runs out of memory.' }, undefined);
    expect(r.content).toBe(
      [
        `Visual v1 "Why the build fails" is showing in the user's preview pane (6 KB). The user sees it rendered; do not repeat the HTML in your reply.`,
        'Page now:',
        'header: lede set',
      ].join('\n'),
    );
    expect(r.meta).toMatchObject({ version: 1, title: 'Why the build fails', mode: 'full' });
    expect(r.state?.page.sections).toEqual([]);
  });

  it('updates by id, counts versions and names what changed', () => {
    const v1 = ok({ title: 'T', lede: 'L', sections: [{ id: 'a', heading: 'A', html: '<p>1</p>' }] }, undefined);
    const v2 = ok(
      {
        sections: [
          { id: 'a', html: '<p>2</p>' },
          { id: 'b', heading: 'B', html: '<p>b</p>' },
        ],
      },
      v1.state,
    );
    expect(v2.meta).toMatchObject({ version: 2, title: 'T', mode: 'edit' });
    expect(v2.content.split('\n')[0]).toContain('KB; replaced a; added b)');
    const same = runVisualizeCall({ sections: [{ id: 'zz', remove: true }] }, v2.state, 't1');
    expect(same).toMatchObject({ ok: false, error: 'edit_failed' });
    expect(same.content).toBe('Nothing was changed:\n- remove "zz": there is no section with that id.');
  });

  it('starts a new page for a different title in a later turn, and keeps the page in the same turn', () => {
    const v1 = ok(
      { title: 'Old', lede: 'L', sections: [{ id: 'a', heading: 'A', html: '<p>1</p>' }] },
      undefined,
      't1',
    );
    const sameTurn = ok({ title: 'Renamed', sections: [{ id: 'b', heading: 'B', html: '<p>b</p>' }] }, v1.state, 't1');
    expect(sameTurn.meta?.mode).toBe('edit');
    expect(sameTurn.state?.page.sections.map((s) => s.id)).toEqual(['a', 'b']);
    const later = ok({ title: 'New', sections: [{ id: 'c', heading: 'C', html: '<p>c</p>' }] }, v1.state, 't2');
    expect(later.meta).toMatchObject({ version: 2, mode: 'full', title: 'New' });
    expect(later.state?.page.sections.map((s) => s.id)).toEqual(['c']);
    expect(later.content).toContain('This is a new page: the title differs from "Old"');
  });

  it('refuses a page over the limit and leaves the previous version current', () => {
    const v1 = ok({ title: 'T', lede: 'L' }, undefined);
    const pad = 'x'.repeat(VISUAL_PAGE_LIMIT);
    const r = runVisualizeCall({ sections: [{ id: 'big', kind: 'figure', html: `<p>${pad}</p>` }] }, v1.state, 't1');
    expect(r).toMatchObject({ ok: false, error: 'too_large' });
    expect(r.content).toMatch(/^The page is \d+ characters; the limit is 400000\./);
    expect(r.state).toBeUndefined();
  });

  it('refuses to leave the page empty', () => {
    const v1 = ok({ title: 'T', sections: [{ id: 'a', heading: 'A', html: '<p>1</p>' }] }, undefined);
    const r = runVisualizeCall({ sections: [{ id: 'a', remove: true }] }, v1.state, 't1');
    expect(r).toMatchObject({ ok: false, error: 'edit_failed' });
    expect(r.content).toContain('That would leave the page empty.');
  });

  it('reports the final check when the page turns done with work open', () => {
    const v1 = ok({ title: 'T', lede: 'L', progress: [{ id: 'one', title: 'Read logs', state: 'doing' }] }, undefined);
    const v2 = ok({ status: 'done' }, v1.state);
    expect(v2.content).toContain(
      'Final check: the finished page is the answer the user reads, top to bottom.\n- Step "one" is still doing',
    );
  });
});
