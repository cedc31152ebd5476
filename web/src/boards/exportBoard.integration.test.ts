import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { unzipSync } from 'fflate';
import { cmdHostAvailable } from '../../test/cmdHost';
import { boardFixture, useCmdHost, type BoardFixture } from '../../test/boardFixture';
import {
  boardSnapshotHtml,
  copyBoardToWorkspace,
  exportBoardPackage,
  importBoardPackage,
  zipBoard,
  type BoardFilesDeps,
} from './exportBoard';
import type { HostWorkspace } from './host';

const MANIFEST = {
  title: 'Ops',
  data: { up: { run: ['sh', '{board}/scripts/up.sh'] }, notes: { file: 'notes.md' } },
  tiles: [
    { id: 'up', title: 'Uptime', view: 'facts', data: 'up' },
    { id: 'notes', view: 'markdown', data: 'notes' },
  ],
};

describe.skipIf(!cmdHostAvailable)('board files', () => {
  let f: BoardFixture;
  let toasts: { tone: string; title: string; description?: string }[];
  let saveTo: string | null;
  let openPath: string | null;
  let saved: unknown[];
  let other: HostWorkspace;
  useCmdHost(() => f?.cleanup());

  async function setup(files: Record<string, string> = {}) {
    f = boardFixture('ask');
    f.board('ops', MANIFEST, { 'scripts/up.sh': 'echo \'{"up": 3}\'\n', 'notes.md': '# Notes\n', ...files });
    other = { ...f.workspace, id: 'w2', name: 'Other', roots: [{ path: join(f.dir, 'other') }] };
    mkdirSync(join(f.dir, 'other'));
    const workspaces = f.deps.workspaces;
    f.deps.workspaces = async () => [...(await workspaces()), other];
    await f.host.start();
    toasts = [];
    saved = [];
    saveTo = join(f.dir, 'out.zip');
    openPath = null;
  }

  const deps = (): BoardFilesDeps => ({
    host: f.host,
    saveDialog: async (options) => {
      saved.push(options);
      return saveTo;
    },
    openDialog: async () => openPath,
    toast: (tone, title, options) => toasts.push({ tone, title, ...options }),
  });
  const view = () => f.host.view(`w1::${f.root}::ops`)!;
  const skillDirs = (root: string) => readdirSync(join(root, '.quorvik/skills')).sort();

  it('exports a package that imports back as a new board', async () => {
    await setup({ 'big.bin': 'x'.repeat(5 * 1024 * 1024) });
    await exportBoardPackage(deps(), view());
    expect(toasts).toEqual([{ tone: 'ok', title: 'Exported', description: saveTo }]);
    expect(saved).toEqual([{ defaultPath: 'ops.zip', filters: [{ name: 'ZIP', extensions: ['zip'] }] }]);
    const entries = unzipSync(readFileSync(saveTo!));
    expect(Object.keys(entries).sort()).toEqual([
      'ops/SKILL.md',
      'ops/board.json',
      'ops/notes.md',
      'ops/scripts/up.sh',
    ]);

    openPath = saveTo;
    const key = await importBoardPackage(deps(), 'w1');
    expect(key).toBe(`w1::${f.root}::ops-2`);
    expect(readFileSync(join(f.root, '.quorvik/skills/ops-2/scripts/up.sh'), 'utf8')).toBe('echo \'{"up": 3}\'\n');
    // A new board starts unapproved like any other.
    expect(f.host.view(key!)?.trust).toBe('pending');
  });

  it('names a package without a folder after the file, then counts up', async () => {
    await setup();
    openPath = join(f.dir, 'Ops board.zip');
    writeFileSync(openPath, zipBoard('', { 'board.json': new TextEncoder().encode(JSON.stringify(MANIFEST)) }));
    expect(await importBoardPackage(deps(), 'w1')).toBe(`w1::${f.root}::Ops-board`);
    expect(await importBoardPackage(deps(), 'w1')).toBe(`w1::${f.root}::Ops-board-2`);
    expect(skillDirs(f.root)).toEqual(['Ops-board', 'Ops-board-2', 'ops']);
    expect(toasts.map((t) => t.title)).toEqual([
      "Imported — it's in the board panel",
      "Imported — it's in the board panel",
    ]);
  });

  it('refuses a damaged or non-board package and writes nothing', async () => {
    await setup();
    openPath = join(f.dir, 'nested.zip');
    writeFileSync(openPath, zipBoard('a/b', { 'board.json': new TextEncoder().encode('{}') }));
    expect(await importBoardPackage(deps(), 'w1')).toBeUndefined();
    openPath = join(f.dir, 'cut.zip');
    writeFileSync(openPath, zipBoard('x', { 'board.json': new TextEncoder().encode('{}') }).slice(0, 30));
    expect(await importBoardPackage(deps(), 'w1')).toBeUndefined();
    expect(toasts).toEqual([
      { tone: 'danger', title: 'Import failed', description: 'No board.json in the package — not a board package' },
      { tone: 'danger', title: 'Import failed', description: 'the file is not a zip package' },
    ]);
    expect(skillDirs(f.root)).toEqual(['ops']);
    openPath = null;
    expect(await importBoardPackage(deps(), 'w1')).toBeUndefined();
    expect(toasts).toHaveLength(2);
  });

  it('refuses to export a board with a secret and names where it is', async () => {
    await setup({ 'scripts/deploy.sh': '#!/bin/sh\nset -e\npassword="correct-horse"\n' });
    await exportBoardPackage(deps(), view());
    expect(saved).toEqual([]);
    expect(toasts).toEqual([
      {
        tone: 'danger',
        title:
          'The board files look like they contain secrets, so nothing was exported. Move them into secret parameters or environment variables first:',
        description: 'scripts/deploy.sh:3 · password assignment',
      },
    ]);
  });

  it('copies a board into another workspace without its large files', async () => {
    await setup({ 'big.bin': 'x'.repeat(5 * 1024 * 1024) });
    const key = await copyBoardToWorkspace(deps(), view(), 'w2');
    const root = join(f.dir, 'other');
    expect(key).toBe(`w2::${root}::ops`);
    expect(readdirSync(join(root, '.quorvik/skills/ops')).sort()).toEqual([
      'SKILL.md',
      'board.json',
      'notes.md',
      'scripts',
    ]);
    expect(toasts).toEqual([{ tone: 'ok', title: 'Copied to Other' }]);
  });

  it('writes a snapshot with folds open and a read-only page interface', async () => {
    await setup();
    f.put('notes.md', '# Notes\n');
    await f.host.approveBoard(`w1::${f.root}::ops`);
    expect(await f.host.refreshSource(`w1::${f.root}::ops`, 'notes', { reason: 'manual' })).toEqual({ ok: true });
    const html = await boardSnapshotHtml(deps(), view(), f.clock.now);
    expect(html).toMatch(/^<!doctype html><html data-board-snapshot lang="en-US" data-qv-board>/);
    expect(html).toContain('<h4 data-l="1">Notes</h4>');
    expect(html).toContain('<div class="qb-skel" data-view="facts"');
    const doc = new DOMParser().parseFromString(html, 'text/html');
    const script = Array.from(doc.querySelectorAll('script:not([type])')).pop()!.textContent!;
    const win = { document: doc } as unknown as Window & { qvBoard: Record<string, (...a: unknown[]) => unknown> };
    new Function('window', 'document', script)(win, doc);
    expect(win.qvBoard.data!('notes')).toBe('# Notes');
    expect(win.qvBoard.run!('x')).toBeUndefined();
    expect(Object.isFrozen(win.qvBoard)).toBe(true);
  });
});
