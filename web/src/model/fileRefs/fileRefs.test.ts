import { mkdtempSync, mkdirSync, realpathSync, rmSync, symlinkSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeConfinedReader } from './confinedReader';
import { collectFileRefs, parseFileRef, parseLineRange, stripLineArrows } from './localFiles';

describe('references', () => {
  it('collects media, links, cards and excerpts once each', () => {
    const html = [
      '<img src="qv-file:/w/a.png"><img SRC=\'qv-file:/w/a.png\'>',
      '<video poster="qv-file:/w/p.jpg" data-qv-src="/w/v.mp4"></video>',
      '<a href="qv-file:/w/src/main.ts#L10-L20">x</a><a href="https://x">y</a>',
      '<qv-file path="/w/README.md" line="3"></qv-file><qv-code path="/w/b.ts" lines="5-9"></qv-code>',
    ].join('');
    expect(collectFileRefs(html)).toEqual([
      { path: '/w/a.png', kind: 'media' },
      { path: '/w/p.jpg', kind: 'media' },
      { path: '/w/v.mp4', kind: 'media' },
      { path: '/w/src/main.ts', kind: 'link', line: 10 },
      { path: '/w/README.md', kind: 'file', line: 3 },
      { path: '/w/b.ts', kind: 'code' },
    ]);
  });

  it.each([
    ['src/app.ts:42', { path: 'src/app.ts', line: 42 }],
    ['Makefile:42', { path: 'Makefile:42' }],
    ['a &amp; b.md#L7', { path: 'a & b.md', line: 7 }],
    [' notes.txt ', { path: 'notes.txt' }],
  ])('%s', (text, ref) => {
    expect(parseFileRef(text)).toEqual(ref);
  });

  it.each([
    ['120', { offset: 120, limit: 400 }],
    ['10-5', { offset: 10, limit: 1 }],
    ['3 : 7', { offset: 3, limit: 5 }],
    ['1-5000', { offset: 1, limit: 400 }],
    ['x', { offset: 1, limit: 400 }],
    [undefined, { offset: 1, limit: 400 }],
  ])('line range %s', (text, range) => {
    expect(parseLineRange(text)).toEqual(range);
  });

  it('strips line arrows on the first line and every tenth', () => {
    expect(stripLineArrows('9→a\nb\n11→c', 9)).toBe('a\nb\n11→c');
    expect(stripLineArrows('8→a\nb\n10→c', 8)).toBe('a\nb\nc');
  });
});

describe("the confined reader over a computer's commands", () => {
  it('asks the computer it was given, with the roots to confine to', async () => {
    const native = vi.fn(async (command: string) =>
      command === 'workspace_read_bytes' ? [104, 105] : { content: 'one\ntwo', startLine: 3 },
    );
    const reader = makeConfinedReader({ roots: ['/desk/ws'], native, anyFileType: true, refuseDotNames: true });
    expect(await reader({ path: 'page.css', kind: 'bytes' })).toMatchObject({
      ok: true,
      bytes: new Uint8Array([104, 105]),
    });
    expect(await reader({ path: '/desk/ws/a.ts', kind: 'text', lines: '3-4' })).toMatchObject({ ok: true, from: 3 });
    expect(await reader({ path: '/elsewhere/b.ts', kind: 'text' })).toEqual({ ok: false });
    expect(native.mock.calls).toEqual([
      ['workspace_read_bytes', { path: '/desk/ws/page.css', confineTo: ['/desk/ws'], refuseDotNames: true }],
      ['workspace_read_lines', { path: '/desk/ws/a.ts', offset: 3, limit: 2, confineTo: ['/desk/ws'] }],
    ]);
  });
});

describe('the confined reader', () => {
  let dir: string;
  let workspace: string;
  beforeEach(() => {
    dir = realpathSync(mkdtempSync(join(tmpdir(), 'qv-refs-')));
    workspace = join(dir, 'ws');
    mkdirSync(workspace);
    mkdirSync(join(dir, 'attachments'));
    writeFileSync(join(dir, 'secret.png'), 'outside');
    writeFileSync(join(workspace, 'pic.png'), 'png-bytes');
    writeFileSync(join(workspace, 'notes.txt'), 'text');
    writeFileSync(join(workspace, 'code.ts'), '1→one\ntwo\n');
    writeFileSync(join(dir, 'attachments', 'shot.jpg'), 'jpg');
    symlinkSync(join(dir, 'secret.png'), join(workspace, 'link.png'));
    symlinkSync(dir, join(workspace, 'up'));
  });
  afterEach(() => rmSync(dir, { recursive: true, force: true }));

  const make = () =>
    makeConfinedReader({
      roots: [workspace],
      attachmentsDir: join(dir, 'attachments'),
      resolvePath: async (p) => realpathSync(p),
      readBytes: async (p) => new Uint8Array(readFileSync(p)),
      readLines: async (p, offset) => ({ content: readFileSync(p, 'utf8'), startLine: offset }),
    });

  it.each([
    ['pic.png', true],
    ['WS/pic.png', true],
    ['link.png', false],
    ['up/secret.png', false],
    ['../secret.png', false],
    ['notes.txt', false],
  ])('bytes of %s: %s', async (rel, ok) => {
    const path = rel.startsWith('WS/')
      ? rel.slice(3)
      : rel.startsWith('..')
        ? `${workspace}/${rel}`
        : join(workspace, rel);
    const answer = await make()({ path, kind: 'bytes' });
    expect(answer.ok).toBe(ok);
  });

  it('reads attachments and code excerpts, relative paths against the first root', async () => {
    expect((await make()({ path: join(dir, 'attachments', 'shot.jpg'), kind: 'bytes' })).ok).toBe(true);
    expect(await make()({ path: 'code.ts', kind: 'text', lines: '1-2' })).toEqual({
      ok: true,
      text: 'one\ntwo\n',
      from: 1,
    });
    expect((await make()({ path: join(dir, 'secret.png'), kind: 'text' })).ok).toBe(false);
  });

  it('refuses everything when the path cannot be resolved', async () => {
    const native = vi.fn(async () => new Uint8Array());
    const reader = makeConfinedReader({
      roots: [workspace],
      resolvePath: () => Promise.reject(new Error('NOT_FOUND')),
      native,
    });
    expect((await reader({ path: join(workspace, 'pic.png'), kind: 'bytes' })).ok).toBe(false);
    expect(native).not.toHaveBeenCalled();
  });
});
