import { makeConfinedReader } from '@/model/fileRefs/confinedReader';
import {
  allowedPreviewPaths,
  answerFileRequest,
  createMediaBudget,
  makeOpenThrottle,
  readPreviewTheme,
} from './stageHost';

// A workspace at /ws with one file, a link pointing out of it, and a private key outside.
const files: Record<string, string> = {
  '/ws/src/a.ts': 'one\ntwo\nthree',
  '/ws/shot.png': 'PNG',
  '/home/u/.ssh/id_rsa': 'KEY',
  '/etc/secret.png': 'SECRET',
};
const links: Record<string, string> = { '/ws/out.png': '/etc/secret.png' };

const reader = makeConfinedReader({
  roots: ['/ws'],
  resolvePath: async (p) => links[p] ?? p,
  readBytes: async (p) => {
    const text = files[p];
    if (text === undefined) throw new Error('NOT_FOUND');
    return new TextEncoder().encode(text);
  },
  readLines: async (p, offset) => {
    const text = files[p];
    if (text === undefined) throw new Error('NOT_FOUND');
    return { content: text, startLine: offset };
  },
});

describe('file answers of a preview host', () => {
  const page =
    '<qv-file path="src/a.ts"></qv-file><qv-code path="/home/u/.ssh/id_rsa" lines="1"></qv-code>' +
    '<img src="qv-file:out.png"><img data-qv-src="shot.png">';
  const allowed = allowedPreviewPaths(page);

  it.each([
    ['a declared workspace file', { path: 'src/a.ts', kind: 'stat' }, { ok: true }],
    ['a declared workspace excerpt', { path: 'src/a.ts', kind: 'text', lines: '1-2' }, { ok: true, from: 1 }],
    ['a declared workspace image', { path: 'shot.png', kind: 'bytes' }, { ok: true, mime: 'image/png' }],
    [
      'a declared key outside the workspace',
      { path: '/home/u/.ssh/id_rsa', kind: 'text', lines: '1' },
      { ok: false, reason: 'missing' },
    ],
    ['a declared link out of the root', { path: 'out.png', kind: 'bytes' }, { ok: false, reason: 'missing' }],
    ['an undeclared workspace file', { path: 'src/b.ts', kind: 'stat' }, { ok: false, reason: 'missing' }],
    ['a declared path climbing out', { path: '../etc/secret.png', kind: 'bytes' }, { ok: false, reason: 'missing' }],
  ])('%s', async (_name, request, expected) => {
    const allowedHere = new Set([...allowed, '../etc/secret.png']);
    const answer = await answerFileRequest({ id: 7, ...request }, allowedHere, reader);
    expect(answer).toMatchObject({ type: 'file-data', id: 7, ...expected });
  });

  it('refuses media above the remote limit as too large', async () => {
    const big = makeConfinedReader({
      roots: ['/ws'],
      readBytes: async () => new Uint8Array(4194305),
      readLines: async () => ({ content: '', startLine: 1 }),
    });
    const answer = await answerFileRequest({ id: 1, path: 'shot.png', kind: 'bytes' }, allowed, big, { remote: true });
    expect(answer).toEqual({ type: 'file-data', id: 1, ok: false, reason: 'toolarge' });
  });
});

describe('open throttle', () => {
  it('lets one web or mail link through per 1.5 s', () => {
    let t = 0;
    const open = makeOpenThrottle(1500, () => t);
    expect(open('https://a.example')).toBe(true);
    t = 1499;
    expect(open('https://b.example')).toBe(false);
    t = 1500;
    expect(open('ftp://c.example')).toBe(false);
    expect(open('mailto:x@example.com')).toBe(true);
  });
});

describe('readPreviewTheme', () => {
  it('reads the app variables with their defaults and the dark class', () => {
    const root = document.createElement('div');
    root.className = 'dark';
    root.style.setProperty('--brand', ' #ff0000 ');
    document.body.appendChild(root);
    const theme = readPreviewTheme(root);
    root.remove();
    expect(theme.dark).toBe(true);
    expect(theme.vars.accent).toBe('#ff0000');
    expect(theme.vars.bg).toBe('#ffffff');
    expect(theme.vars.radius).toBe('10px');
    expect(Object.keys(theme.vars)).toHaveLength(16);
  });
});

describe("a page's media budget", () => {
  const MiB = 1048576;
  const sizes: Record<string, number> = { 'a.mp4': 5 * MiB, 'b.mp4': 5 * MiB, 'c.png': 2 * MiB, 'd.png': 1 * MiB };
  // The first read is the slowest, so a budget charged in arrival order would let the second in.
  const delays: Record<string, number> = { 'a.mp4': 30, 'b.mp4': 0, 'c.png': 0, 'd.png': 0 };
  const sizedReader = async ({ path }: { path: string }) => {
    await new Promise((resolve) => setTimeout(resolve, delays[path] ?? 0));
    return { ok: true, bytes: new Uint8Array(sizes[path] ?? 0), mime: 'video/mp4' };
  };
  const page = ['a.mp4', 'b.mp4', 'c.png', 'd.png'].map((p) => `<video src="qv-file:${p}"></video>`).join('');
  const allowed = allowedPreviewPaths(page);
  const ask = (budget: ReturnType<typeof createMediaBudget>, path: string, forPage = page) =>
    answerFileRequest({ id: 1, path, kind: 'bytes' }, allowed, sizedReader, { budget, page: forPage }).then((a) =>
      a.ok ? 'embedded' : a.reason,
    );

  it('two videos of 5 MiB: the first is embedded, the second deferred; smaller media after it still fit', async () => {
    const budget = createMediaBudget();
    const answers = await Promise.all(['a.mp4', 'b.mp4', 'c.png', 'd.png', 'a.mp4'].map((p) => ask(budget, p)));
    expect(answers).toEqual(['embedded', 'toolarge', 'embedded', 'embedded', 'embedded']);
  });

  it('a new page starts with the whole budget again', async () => {
    const budget = createMediaBudget();
    expect(await ask(budget, 'a.mp4')).toBe('embedded');
    expect(await ask(budget, 'b.mp4')).toBe('toolarge');
    expect(await ask(budget, 'b.mp4', `${page}<p>edited</p>`)).toBe('embedded');
  });

  it('a stat answer is not charged', async () => {
    const budget = createMediaBudget(1);
    const stat = await answerFileRequest({ id: 1, path: 'a.mp4', kind: 'stat' }, allowed, sizedReader, {
      budget,
      page,
    });
    expect(stat.ok).toBe(true);
  });
});
