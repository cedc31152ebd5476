import type { LiveVisual } from '../../../preview/visual/live';
import type { VisualVersion } from '../../../preview/visual/versions';
import {
  pinnedTileHtml,
  pinToBoard,
  pinToBoardMenu,
  PinError,
  streamPushInterval,
  visualDisplay,
  visualFixPrompt,
  visualSavePath,
  visualToolbar,
  type PinFiles,
} from './visualModel';
import { addVisualError, openVisualVersion, VISUAL_ERRORS_MAX, visualState } from './visualState';
import { takeVisualOpenRequest } from '../sidePane/paneRequests';

const v = (n: number, mode: 'full' | 'edit' = 'full', extra: Partial<VisualVersion> = {}): VisualVersion => ({
  n,
  toolId: `t${n}`,
  messageKey: `m${n}`,
  title: `Page ${n}`,
  mode,
  html: `<p>v${n}</p>`,
  needsHydrate: false,
  ...extra,
});
const live = (html: string, mode: LiveVisual['mode'] = 'full'): LiveVisual => ({
  toolId: 'live1',
  mode,
  html,
  htmlComplete: false,
  title: 'Drawing',
});

describe('visualDisplay', () => {
  const versions = [v(1), v(2, 'edit'), v(3, 'edit')];
  it.each([
    ['the newest version', undefined, undefined, { kind: 'doc', html: '<p>v3</p>' }, { pinned: false }],
    ['a chosen older version, pinned', undefined, 't1', { kind: 'doc', html: '<p>v1</p>' }, { pinned: true }],
    ['a live full page as a stream', live('<p>live</p>'), undefined, { kind: 'stream', key: 'live1' }, {}],
    [
      'an older choice kept while a page streams',
      live('<p>live</p>'),
      't2',
      { kind: 'doc', html: '<p>v2</p>' },
      { pinned: true, updating: false },
    ],
    ['an edit being drawn: the newest, updating', live('', 'edit'), undefined, { kind: 'doc' }, { updating: true }],
  ])('shows %s', (_name, liveVisual, selected, source, flags) => {
    const d = visualDisplay('s1', versions, liveVisual, selected);
    expect(d.source).toMatchObject(source);
    expect(d).toMatchObject(flags);
  });

  it('asks for the html of an unloaded version and reloads under a new document id', () => {
    const unloaded = visualDisplay('s1', [v(1, 'full', { html: '', needsHydrate: true })], undefined, undefined);
    expect(unloaded).toMatchObject({ source: undefined, hydrating: true });
    const a = visualDisplay('s1', versions, undefined, undefined, 0).source;
    const b = visualDisplay('s1', versions, undefined, undefined, 1).source;
    expect(a?.kind === 'doc' && b?.kind === 'doc' && b.docId).toBe(`${a?.kind === 'doc' ? a.docId : ''}_r1`);
  });
});

describe('visualToolbar', () => {
  const versions = [v(1), v(2, 'edit'), v(3), v(4, 'edit'), v(5, 'edit')];
  it('counts within the page and steps back and forth', () => {
    const t = visualToolbar(versions, versions[3], undefined, false);
    expect(t.pages).toHaveLength(2);
    expect([t.position, t.total]).toEqual([2, 3]);
    expect(t.previous?.n).toBe(3);
    expect(t.next?.n).toBe(5);
    const start = visualToolbar(versions, versions[0], undefined, false);
    expect([start.position, start.total, start.previous, start.next?.n]).toEqual([1, 2, undefined, 2]);
  });

  it('counts the live version while streaming and goes back to the newest stored one', () => {
    const t = visualToolbar(versions, versions[1], live('<p/>'), true);
    expect([t.position, t.total, t.next, t.previous?.n, t.title]).toEqual([4, 4, undefined, 5, 'Drawing']);
  });
});

describe('paths and texts', () => {
  it.each([
    ['Build & Deploy: Plan', 'visuals/build-deploy-plan-v3.html'],
    ['  ---  ', 'visuals/visual-v3.html'],
    ['数据', 'visuals/visual-v3.html'],
    ['a'.repeat(39) + ' bcd', `visuals/${'a'.repeat(39)}-v3.html`],
  ])('saves %j as %s', (title, path) => {
    expect(visualSavePath(title, 3)).toBe(path);
  });

  it('throttles by length', () => {
    expect(streamPushInterval(0)).toBe(120);
    expect(streamPushInterval(50_000)).toBe(170);
  });

  it('asks to fix at most eight errors', () => {
    const errors = Array.from({ length: 10 }, (_, i) => ({ kind: 'js', message: `e${i}`, ...(i ? { line: i } : {}) }));
    const text = visualFixPrompt('Visual v2 "Plan" reports these errors when rendering. Please fix them:', errors);
    const lines = text.split('\n');
    expect(lines).toHaveLength(9);
    expect(lines[1]).toBe('- [js] e0');
    expect(lines[2]).toBe('- [js] e1 (line 1)');
  });
});

describe('visual state', () => {
  beforeEach(() => visualState.setState(visualState.getInitialState(), true));
  it('lists an error with the same message and line once, and at most fifty', () => {
    expect(addVisualError('d', { kind: 'js', message: 'x', line: 2 })).toBe(true);
    expect(addVisualError('d', { kind: 'js', message: 'x', line: 2 })).toBe(false);
    expect(addVisualError('d', { kind: 'js', message: 'x', line: 3 })).toBe(true);
    for (let i = 0; i < 60; i += 1) addVisualError('d', { kind: 'js', message: `m${i}` });
    expect(visualState.getState().errors.d).toHaveLength(VISUAL_ERRORS_MAX);
  });

  it('hands an open request only to its own conversation', () => {
    openVisualVersion('s1', 't4');
    expect(visualState.getState().selected.s1).toBe('t4');
    expect(takeVisualOpenRequest('s2')).toBeNull();
    expect(takeVisualOpenRequest('s1')?.sessionId).toBe('s1');
    expect(takeVisualOpenRequest('s1')).toBeNull();
  });
});

function memoryFiles(initial: Record<string, string> = {}): PinFiles & { files: Record<string, string> } {
  const files = { ...initial };
  return {
    files,
    read: async (path) => {
      if (files[path] === undefined) throw new Error(`NOT_FOUND: ${path}`);
      return files[path]!;
    },
    write: async (path, text) => {
      files[path] = text;
    },
    now: () => 1_700_000_000_000,
  };
}

describe('pinToBoard', () => {
  const page = {
    title: 'Release Plan',
    html: '<!doctype html><html><head><title>x</title><style>p{}</style><meta charset="utf-8"></head><body>\n <p>hi</p>\n</body></html>',
  };

  it('starts the pinned board with its manifest, tile and skill', async () => {
    const fs = memoryFiles();
    const result = await pinToBoard(fs, page);
    expect(result).toEqual({ boardId: 'pinned', boardTitle: 'Pinned pages', tileId: 'release-plan', created: true });
    expect(fs.files['.quorvik/skills/pinned/tiles/release-plan.html']).toBe('<style>p{}</style>\n<p>hi</p>');
    const manifest = fs.files['.quorvik/skills/pinned/board.json']!;
    expect(manifest.endsWith('}\n')).toBe(true);
    expect(JSON.parse(manifest)).toEqual({
      version: 1,
      title: 'Pinned pages',
      icon: 'pin',
      tiles: [{ id: 'release-plan', title: 'Release Plan', view: 'html', data: [], src: 'tiles/release-plan.html' }],
    });
    const skill = fs.files['.quorvik/skills/pinned/SKILL.md']!;
    expect(skill.split('\n').slice(0, 2)).toEqual(['---', 'name: pinned']);
    expect(skill).toContain('\n# Pinned pages board\n\nStatic pages pinned from chat visuals;');
  });

  it('adds to an existing board under a free id, and refuses an unreadable named board', async () => {
    const fs = memoryFiles({
      '.quorvik/skills/ops/board.json': JSON.stringify({
        version: 1,
        title: 'Ops',
        tiles: [{ id: 'release-plan' }, { id: 'release-plan-2' }],
      }),
    });
    const result = await pinToBoard(fs, page, 'ops');
    expect(result).toMatchObject({ tileId: 'release-plan-3', created: false, boardTitle: 'Ops' });
    expect(fs.files['.quorvik/skills/ops/SKILL.md']).toBeUndefined();
    await expect(pinToBoard(fs, page, 'missing')).rejects.toBeInstanceOf(PinError);
    expect(Object.keys(fs.files).some((p) => p.includes('/missing/'))).toBe(false);
  });

  it.each([
    ['not JSON', '{"title": "Mine", "tiles": ['],
    ['not an object', '[1, 2]'],
  ])('leaves a pinned board.json that is %s untouched and writes nothing', async (_, text) => {
    const fs = memoryFiles({ '.quorvik/skills/pinned/board.json': text });
    await expect(pinToBoard(fs, page)).rejects.toBeInstanceOf(PinError);
    expect(fs.files).toEqual({ '.quorvik/skills/pinned/board.json': text });
  });

  it('names an untitled tile by the time, and keeps a page without a body whole', async () => {
    const fs = memoryFiles();
    const result = await pinToBoard(fs, { title: '', html: '<!doctype html><html><p>x</p></html>' });
    expect(result.tileId).toBe(`page-${(1_700_000_000_000).toString(36)}`);
    expect(pinnedTileHtml('<!doctype html><html><head><style>a{}</style></head><p>x</p></html>')).toBe(
      '<style>a{}</style><p>x</p>',
    );
  });
});

describe('pinToBoardMenu', () => {
  const board = (id: string, root: string, fatal?: string) => ({ id, root, title: id.toUpperCase(), fatal });
  it.each([
    ['no workspace path', undefined, ['/w'], [], null],
    ['a path that is no root of a known workspace', '/elsewhere', ['/w'], [board('ops', '/elsewhere')], null],
    ['no known workspace', '/w', [], [], null],
    ['a root without boards', '/w/', ['/w'], [board('ops', '/other')], { kind: 'item' }],
    [
      'boards at the root (a broken one left out)',
      '/w',
      ['/other', '/w'],
      [board('ops', '/w'), board('bad', '/w/', 'not JSON'), board('x', '/other')],
      { kind: 'submenu', boards: [{ id: 'ops', title: 'OPS' }], newBoard: true },
    ],
    [
      'the pinned board already there',
      '/w',
      ['/w'],
      [board('pinned', '/w'), board('ops', '/w')],
      {
        kind: 'submenu',
        boards: [
          { id: 'pinned', title: 'PINNED' },
          { id: 'ops', title: 'OPS' },
        ],
        newBoard: false,
      },
    ],
    [
      'a broken pinned board (a new one would write over it)',
      '/w',
      ['/w'],
      [board('pinned', '/w', 'not JSON')],
      { kind: 'submenu', boards: [], newBoard: false },
    ],
  ])('%s', (_, workspacePath, roots, boards, expected) => {
    expect(pinToBoardMenu({ workspacePath, roots, boards })).toEqual(expected);
  });
});
