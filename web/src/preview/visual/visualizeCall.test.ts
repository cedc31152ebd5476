import { runVisualizeCall, VISUAL_PAGE_LIMIT, type VisualState } from './visualizeCall';

async function ok(args: Record<string, unknown>, prev: VisualState | undefined, turn = 't1') {
  const r = await runVisualizeCall(args, prev, turn);
  if (!r.ok || !r.state) throw new Error(r.content);
  return r;
}

describe('visualize calls', () => {
  it.each([
    [{ title: 'T' }, 'Nothing was changed: this call carried no content (got only `title`).'],
    [{}, "`title` is required: a short name for this visual, in the user's language."],
    [{ title: 'T', sections: 'x' }, '`sections` must be an array of {id, html} (or {id, remove: true}).'],
  ])('%j is refused as invalid arguments', async (args, content) => {
    const r = await runVisualizeCall(args, undefined, 't1');
    expect(r).toMatchObject({ ok: false, error: 'invalid_arguments' });
    expect(r.content.startsWith(content)).toBe(true);
  });

  it('answers a first call with the golden summary', async () => {
    const r = await ok({ title: 'Why the build fails', lede: 'The linker runs out of memory.' }, undefined);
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

  it('updates by id, counts versions and names what changed', async () => {
    const v1 = await ok({ title: 'T', lede: 'L', sections: [{ id: 'a', heading: 'A', html: '<p>1</p>' }] }, undefined);
    const v2 = await ok(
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
    const same = await runVisualizeCall({ sections: [{ id: 'zz', remove: true }] }, v2.state, 't1');
    expect(same).toMatchObject({ ok: false, error: 'edit_failed' });
    expect(same.content).toBe('Nothing was changed:\n- remove "zz": there is no section with that id.');
  });

  it('starts a new page for a different title in a later turn, and keeps the page in the same turn', async () => {
    const v1 = await ok(
      { title: 'Old', lede: 'L', sections: [{ id: 'a', heading: 'A', html: '<p>1</p>' }] },
      undefined,
      't1',
    );
    const sameTurn = await ok(
      { title: 'Renamed', sections: [{ id: 'b', heading: 'B', html: '<p>b</p>' }] },
      v1.state,
      't1',
    );
    expect(sameTurn.meta?.mode).toBe('edit');
    expect(sameTurn.state?.page.sections.map((s) => s.id)).toEqual(['a', 'b']);
    const later = await ok({ title: 'New', sections: [{ id: 'c', heading: 'C', html: '<p>c</p>' }] }, v1.state, 't2');
    expect(later.meta).toMatchObject({ version: 2, mode: 'full', title: 'New' });
    expect(later.state?.page.sections.map((s) => s.id)).toEqual(['c']);
    expect(later.content).toContain('This is a new page: the title differs from "Old"');
  });

  it('refuses a page over the limit and leaves the previous version current', async () => {
    const v1 = await ok({ title: 'T', lede: 'L' }, undefined);
    const pad = 'x'.repeat(VISUAL_PAGE_LIMIT);
    const r = await runVisualizeCall(
      { sections: [{ id: 'big', kind: 'figure', html: `<p>${pad}</p>` }] },
      v1.state,
      't1',
    );
    expect(r).toMatchObject({ ok: false, error: 'too_large' });
    expect(r.content).toMatch(/^The page is \d+ characters; the limit is 400000\./);
    expect(r.state).toBeUndefined();
  });

  it('refuses to leave the page empty', async () => {
    const v1 = await ok({ title: 'T', sections: [{ id: 'a', heading: 'A', html: '<p>1</p>' }] }, undefined);
    const r = await runVisualizeCall({ sections: [{ id: 'a', remove: true }] }, v1.state, 't1');
    expect(r).toMatchObject({ ok: false, error: 'edit_failed' });
    expect(r.content).toContain('That would leave the page empty.');
  });

  it('reports the final check when the page turns done with work open', async () => {
    const v1 = await ok(
      { title: 'T', lede: 'L', progress: [{ id: 'one', title: 'Read logs', state: 'doing' }] },
      undefined,
    );
    const v2 = await ok({ status: 'done' }, v1.state);
    expect(v2.content).toContain(
      'Final check: the finished page is the answer the user reads, top to bottom.\n- Step "one" is still doing',
    );
  });
});

const islandFigure = (code: string) => ({
  id: 'fig',
  kind: 'figure',
  html: `<div id="app"></div><script type="text/jsx" data-target="#app">${code}</script>`,
});
const GOOD_ISLAND = "import { Button } from '@/components/ui/button';\nexport default () => <Button>Go</Button>;";

describe('visualize checks', () => {
  it.each([
    [
      'a syntax error',
      'export default () => <div>;',
      /^Island 1 \(<script type="text\/jsx"> #1\): .*\(line \d+, column \d+ of the island\)$/m,
    ],
    [
      'a module outside the kit',
      "import x from 'left-pad';",
      /imports "left-pad", which is not in the UI kit\. Available: react, /,
    ],
    [
      'a name the module lacks',
      "import { Buton } from '@/components/ui/button';",
      /imports \{ Buton \} from "@\/components\/ui\/button", which exports: Button, buttonVariants\./,
    ],
    ['a URL', "import x from 'https://esm.sh/x';", /islands cannot load URLs/],
  ])('refuses an island with %s and keeps the previous version', async (_what, code, problem) => {
    const v1 = await ok({ title: 'T', lede: 'L' }, undefined);
    const render = vi.fn(async () => []);
    const r = await runVisualizeCall({ sections: [islandFigure(code)] }, v1.state, 't1', { render });
    expect(r).toMatchObject({ ok: false, error: 'island_error' });
    expect(r.state).toBeUndefined();
    const lines = r.content.split('\n');
    expect(lines[0]).toBe('Nothing was changed: the UI-kit islands have problems.');
    expect(lines.at(-1)).toBe('Fix them and send those sections again.');
    expect(lines.slice(1, -1).join('\n')).toMatch(problem);
    expect(render).not.toHaveBeenCalled();
  });

  it('renders island pages only, and reports at most 8 errors of at most 500 characters', async () => {
    const errors = Array.from({ length: 10 }, (_, i) => `[js] e${i} ${'x'.repeat(600)}`);
    const render = vi.fn(async (_html: string) => errors);
    const plain = await runVisualizeCall({ title: 'T', lede: 'L' }, undefined, 't1', { render });
    expect(render).not.toHaveBeenCalled();
    expect(plain.content).not.toContain('while rendering');

    const r = await runVisualizeCall({ sections: [islandFigure(GOOD_ISLAND)] }, plain.state, 't1', { render });
    expect(r.ok).toBe(true);
    expect(render).toHaveBeenCalledWith(r.meta?.html);
    const lines = r.content.split('\n');
    const at = lines.indexOf(
      'But it reported errors while rendering (the rest of the page shows; broken islands show an error card):',
    );
    expect(at).toBeGreaterThan(lines.indexOf('Page now:'));
    const reported = lines.slice(at + 1, -1);
    expect(reported).toEqual(errors.slice(0, 8).map((e) => `- ${e.slice(0, 500)}`));
    expect(lines.at(-1)).toBe('Fix them by sending the affected sections again.');
  });

  it('names the missing local files once each, the first 40 probed, before the final check', async () => {
    const refs = Array.from({ length: 45 }, (_, i) => `<qv-file path="src/f${i}.ts"></qv-file>`).join('');
    const html = `<img src="qv-file:docs/shot.png"><a href="qv-file:docs/shot.png">s</a>${refs}`;
    const missingFiles = vi.fn(async (paths: string[]) => paths.filter((p) => p !== 'src/f1.ts'));
    const r = await ok({ title: 'T', status: 'done', sections: [{ id: 'a', html }] }, undefined);
    expect(r.content).not.toContain('do not exist');
    const again = await runVisualizeCall({ sections: [{ id: 'a', html: `<p>x</p>${html}` }] }, r.state, 't1', {
      missingFiles,
    });
    const probed = missingFiles.mock.calls[0]![0];
    expect(probed).toHaveLength(40);
    expect(probed.slice(0, 3)).toEqual(['docs/shot.png', 'src/f0.ts', 'src/f1.ts']);
    const expected = probed.filter((p) => p !== 'src/f1.ts').join(', ');
    expect(again.content).toContain(
      `These local files do not exist (the page shows them as missing): ${expected}. Paths are relative to the workspace root, or absolute.`,
    );
  });

  it('takes a failing check as no findings', async () => {
    const r = await runVisualizeCall(
      { title: 'T', sections: [islandFigure(GOOD_ISLAND), { id: 'f', html: '<qv-file path="a.ts"></qv-file>' }] },
      undefined,
      't1',
      {
        missingFiles: async () => Promise.reject(new Error('gone')),
        render: async () => Promise.reject(new Error('x')),
      },
    );
    expect(r.ok).toBe(true);
    expect(r.content).not.toMatch(/do not exist|while rendering/);
  });
});
