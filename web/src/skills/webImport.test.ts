import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell } from '../../test/fakeShell';
import { skillsDisk } from '../../test/skillsDisk';
import { hostSkillPrefs, SkillsStore } from './store';
import { SkillError } from './skillMd';
import {
  type SkillDownloads,
  discoverSkills,
  installSkillCandidate,
  isInstallableSource,
  parseSkillSource,
} from './webImport';

vi.mock('../agent/hooks/hookRuntime', () => ({ notifyConfigChange: () => undefined }));

/** The remote hosts: answers by address; a number is a failing status, "down" a refused connection. */
const web = vi.hoisted(() => ({ pages: new Map<string, string | number | Uint8Array>(), asked: [] as string[] }));
vi.mock('../core/webread/fetch', () => ({
  fetchUrlBytes: async (url: string) => {
    web.asked.push(url);
    const page = web.pages.get(url);
    if (page === undefined) throw new Error(`HTTP 404 (${url})`);
    if (page === 'down') throw new Error('connection refused');
    if (typeof page === 'number') throw new Error(`HTTP ${page} (${url})`);
    return typeof page === 'string' ? new TextEncoder().encode(page) : page;
  },
}));

const API = 'http://api.test';
const RAW = 'http://raw.test';
const NPM = 'http://npm.test';
const MIRROR = 'http://mirror.test';
const CDN = 'http://cdn.test';

const manual = (name: string, body = `Do ${name}.`) => `---\nname: ${name}\ndescription: ${name} skill\n---\n${body}\n`;

function githubRepo(owner: string, repo: string, files: Record<string, string | number>, branch = 'main') {
  web.pages.set(`${API}/repos/${owner}/${repo}`, JSON.stringify({ default_branch: branch }));
  web.pages.set(
    `${API}/repos/${owner}/${repo}/git/trees/${branch}?recursive=1`,
    JSON.stringify({
      tree: Object.entries(files).map(([path, c]) => ({ type: 'blob', path, size: String(c).length })),
      truncated: false,
    }),
  );
  for (const [path, content] of Object.entries(files))
    web.pages.set(`${RAW}/${owner}/${repo}/${branch}/${path}`, content);
}

/** Retries without the waits. */
const DOWNLOADS: SkillDownloads = {
  hosts: { githubApi: API, githubRaw: RAW, npmRegistry: NPM, mirrorApi: MIRROR, mirrorFiles: CDN },
  retryDelays: [0, 0],
};

let shell: FakeShell;
let disk: ReturnType<typeof skillsDisk>;
let store: SkillsStore;

beforeEach(async () => {
  web.pages.clear();
  web.asked.length = 0;
  shell = new FakeShell();
  disk = skillsDisk(shell);
  shell.on('skills_write_bytes', (a) => {
    disk.files.set(`${String(a.skillId)}/${String(a.filename)}`, `bytes:${(a.contents as number[]).join(',')}`);
    return null;
  });
  store = new SkillsStore({ prefs: hostSkillPrefs() });
  await store.load();
});

afterEach(() => {});

describe('parseSkillSource', () => {
  it.each([
    ['anthropics/skills', { kind: 'github', owner: 'anthropics', repo: 'skills', label: 'github:anthropics/skills' }],
    [
      'owner/repo/tree/dev/skills/pdf/SKILL.md',
      { kind: 'github', ref: 'dev', subPath: 'skills/pdf', label: 'github:owner/repo@dev/skills/pdf' },
    ],
    ['https://github.com/o/r/blob/main/skills/pdf/README.md', { kind: 'github', subPath: 'skills/pdf/README.md' }],
    ['https://raw.githubusercontent.com/o/r/v1/a/SKILL.md', { kind: 'github', ref: 'v1', subPath: 'a' }],
    ['gh:o/r.git', { kind: 'github', repo: 'r' }],
    ['git@github.com:o/r.git', { kind: 'github', owner: 'o', repo: 'r' }],
    ['git@gitlab.com:o/r.git', { kind: 'git' }],
    ['npm:@scope/pkg@1.2.0', { kind: 'npm', pkg: '@scope/pkg', version: '1.2.0', label: 'npm:@scope/pkg@1.2.0' }],
    ['https://www.npmjs.com/package/@a/b/v/2.0.0', { kind: 'npm', pkg: '@a/b', version: '2.0.0' }],
    ['@scope/name', { kind: 'npm', pkg: '@scope/name' }],
    ['https://example.org/docs/SKILL.md', { kind: 'url', url: 'https://example.org/docs/SKILL.md' }],
    ['https://example.org/pack.tar.gz', { kind: 'archive' }],
    ['file://localhost/home/u/my%20skills', { kind: 'local', path: '/home/u/my skills' }],
    ['~/skills', { kind: 'local', path: '~/skills' }],
    ['./bundle.zip', { kind: 'archive' }],
    ['make me a skill that turns Excel sheets into charts', { kind: 'search' }],
    ['', { kind: 'search' }],
  ])('%s', (text, expected) => {
    expect(parseSkillSource(text)).toMatchObject(expected);
  });

  it('installs only what the client can read', () => {
    const kinds = ['o/r', 'npm:x', '/tmp/s', 'https://e.org/SKILL.md', 'https://e.org/a.zip', 'hello there'].map(
      (text) => [parseSkillSource(text).kind, isInstallableSource(parseSkillSource(text))],
    );
    expect(kinds).toEqual([
      ['github', true],
      ['npm', true],
      ['local', true],
      ['url', true],
      ['archive', false],
      ['search', false],
    ]);
  });
});

describe('discoverSkills', () => {
  it('finds the skill folders of a GitHub tree with their files and limits', async () => {
    githubRepo('o', 'r', {
      'README.md': 'hi',
      'skills/pdf/SKILL.md': manual('pdf'),
      'skills/pdf/scripts/fill.py': 'print(1)',
      'skills/pdf/a/b/c/d/deep.txt': 'x',
      'skills/broken/SKILL.md': 'no front matter',
    });
    const found = await discoverSkills(store, 'o/r', DOWNLOADS);
    expect(found.candidates).toMatchObject([
      {
        id: 'pdf',
        rel: 'skills/pdf',
        files: ['SKILL.md', 'scripts/fill.py'],
        skipped: ['a/b/c/d/deep.txt (nested too deep)'],
      },
    ]);
    expect(found.errors).toEqual([{ rel: 'skills/broken', message: 'the SKILL.md frontmatter could not be parsed' }]);
    expect(found.note).toBe(
      '1 skill(s) could not be read: skills/broken — the SKILL.md frontmatter could not be parsed',
    );
  });

  it('reads a truncated tree from the mirror and its files from the raw host', async () => {
    web.pages.set(`${API}/repos/o/big`, JSON.stringify({ default_branch: 'trunk' }));
    web.pages.set(`${API}/repos/o/big/git/trees/trunk?recursive=1`, JSON.stringify({ tree: [], truncated: true }));
    web.pages.set(
      `${MIRROR}/v1/packages/gh/o/big@trunk`,
      JSON.stringify({
        files: [{ type: 'directory', name: 'one', files: [{ type: 'file', name: 'SKILL.md', size: 10 }] }],
      }),
    );
    web.pages.set(`${RAW}/o/big/trunk/one/SKILL.md`, manual('one'));
    const found = await discoverSkills(store, 'https://github.com/o/big', DOWNLOADS);
    expect(found.candidates.map((c) => [c.id, c.rel])).toEqual([['one', 'one']]);
  });

  it('raises the truncation when the mirror has nothing either', async () => {
    web.pages.set(`${API}/repos/o/big`, JSON.stringify({ default_branch: 'main' }));
    web.pages.set(`${API}/repos/o/big/git/trees/main?recursive=1`, JSON.stringify({ tree: [], truncated: true }));
    web.pages.set(`${MIRROR}/v1/packages/gh/o/big@main`, JSON.stringify({ files: [] }));
    await expect(discoverSkills(store, 'o/big', DOWNLOADS)).rejects.toMatchObject({ code: 'treeTruncated' });
  });

  it('finds the skill of an npm package at its latest version', async () => {
    web.pages.set(`${NPM}/%40acme/tools/latest`, JSON.stringify({ version: '3.1.0' }));
    web.pages.set(
      `${MIRROR}/v1/packages/npm/@acme/tools@3.1.0`,
      JSON.stringify({
        files: [
          { name: 'SKILL.md', size: 5 },
          { name: 'package.json', size: 2 },
        ],
      }),
    );
    web.pages.set(`${CDN}/npm/@acme/tools@3.1.0/SKILL.md`, '---\ndescription: no name here\n---\nBody\n');
    const found = await discoverSkills(store, 'npm:@acme/tools', DOWNLOADS);
    expect(found.source).toMatchObject({ kind: 'npm', label: 'npm:@acme/tools' });
    expect(found.candidates).toMatchObject([{ id: 'tools', rel: '', files: ['SKILL.md', 'package.json'] }]);
  });

  it('takes a link to a SKILL.md as one candidate, and says when the page is no manual', async () => {
    web.pages.set('https://e.org/a/SKILL.md', manual('linked'));
    web.pages.set('https://e.org/b/notes.md', '# just notes');
    const good = await discoverSkills(store, 'https://e.org/a/SKILL.md', DOWNLOADS);
    expect(good.candidates).toMatchObject([{ id: 'linked', rel: '', files: ['SKILL.md'] }]);
    const bad = await discoverSkills(store, 'https://e.org/b/notes.md', DOWNLOADS);
    expect(bad.candidates).toEqual([]);
    expect(bad.note).toBe('The content at this address is not a valid SKILL.md');
  });

  it('offers the first 64 of 70 skill folders in name order', async () => {
    const files: Record<string, string> = {};
    for (let i = 0; i < 70; i += 1) {
      const name = `s${String(i).padStart(2, '0')}`;
      files[`${name}/SKILL.md`] = manual(name);
    }
    githubRepo('o', 'many', files);
    const found = await discoverSkills(store, 'o/many', DOWNLOADS);
    expect(found.candidates).toHaveLength(64);
    expect(found.candidates[0]!.id).toBe('s00');
    expect(found.candidates[63]!.id).toBe('s63');
  });

  it('finds nothing under a folder that is a file of the repository', async () => {
    githubRepo('o', 'r', { 'skills/pdf/SKILL.md': manual('pdf'), 'skills/pdf/README.md': 'x' });
    const found = await discoverSkills(store, 'https://github.com/o/r/blob/main/skills/pdf/README.md', DOWNLOADS);
    expect(found.candidates).toEqual([]);
    expect(found.note).toBe('No SKILL.md found under github:o/r@main/skills/pdf/README.md');
  });

  it.each([
    [404, 1, 'notFound', 'Not found: https://e.org/x/SKILL.md'],
    [502, 3, 'httpFailed', 'Request failed (HTTP 502): https://e.org/x/SKILL.md'],
    [429, 3, 'rateLimited', 'Rate limited (HTTP 429)'],
    [403, 1, 'rateLimited', 'Rate limited (HTTP 403)'],
    ['down', 3, 'unreachable', 'Could not connect (connection refused)'],
  ] as const)('a %s answer is asked %i time(s) and fails with %s', async (answer, attempts, code, message) => {
    web.pages.set('https://e.org/x/SKILL.md', answer);
    const failure = await discoverSkills(store, 'https://e.org/x/SKILL.md', DOWNLOADS).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(SkillError);
    expect(failure).toMatchObject({ code });
    expect((failure as Error).message).toContain(message);
    expect(web.asked).toHaveLength(attempts);
  });

  it('refuses what the client cannot read, and stops when cancelled', async () => {
    await expect(discoverSkills(store, 'make me a chart skill', DOWNLOADS)).rejects.toMatchObject({
      code: 'unsupportedSource',
    });
    const abort = new AbortController();
    abort.abort();
    await expect(discoverSkills(store, 'o/r', { ...DOWNLOADS, signal: abort.signal })).rejects.toMatchObject({
      code: 'cancelled',
    });
    expect(web.asked).toEqual([]);
  });
});

describe('installSkillCandidate', () => {
  it('finds and copies skills of a local folder through the native scan and import', async () => {
    shell
      .on('skills_scan_dir', () => [
        {
          dir: '/src/kit/pdf',
          rel: 'pdf',
          manual: manual('pdf'),
          files: ['SKILL.md', 'a.py'],
          skipped: ['big.bin (too large)'],
          bytes: 9,
        },
        { dir: '/src/kit', rel: '', manual: 'not a manual', files: ['SKILL.md'], skipped: [], bytes: 3 },
      ])
      .on('skills_import_dir', (a) => {
        disk.files.set(`${String(a.skillId)}/SKILL.md`, manual(String(a.skillId)));
        return {
          dir: `/home/u/.quorvik/skills/${String(a.skillId)}`,
          files: ['SKILL.md', 'a.py'],
          skipped: ['x (unreadable)'],
          bytes: 9,
        };
      });
    const found = await discoverSkills(store, '~/kit', DOWNLOADS);
    expect(found.candidates).toMatchObject([{ id: 'pdf', dir: '/src/kit/pdf' }]);
    expect(found.errors).toEqual([{ rel: '.', message: 'the SKILL.md frontmatter could not be parsed' }]);
    const result = await installSkillCandidate(store, found, found.candidates[0]!, DOWNLOADS);
    expect(shell.callsOf('skills_import_dir')[0]!.args).toEqual({
      sourceDir: '/src/kit/pdf',
      skillId: 'pdf',
      replace: false,
    });
    expect(result).toMatchObject({ files: ['SKILL.md', 'a.py'], skipped: ['big.bin (too large)', 'x (unreadable)'] });
    expect(web.asked).toEqual([]);
  });

  it('copies text and binary files; a second install asks, then moves the first to the trash', async () => {
    githubRepo('o', 'r', {
      'pdf/SKILL.md': manual('pdf'),
      'pdf/scripts/fill.py': 'print(1)',
      'pdf/old.txt': 'old',
    });
    const first = await discoverSkills(store, 'o/r', DOWNLOADS);
    await installSkillCandidate(store, first, first.candidates[0]!, DOWNLOADS);
    expect(disk.files.get('pdf/old.txt')).toBe('old');

    githubRepo('o', 'r', { 'pdf/SKILL.md': manual('pdf', 'Version two.'), 'pdf/logo.png': 'PNG' });
    web.pages.set(`${RAW}/o/r/main/pdf/logo.png`, new Uint8Array([137, 80]));
    const second = await discoverSkills(store, 'o/r', DOWNLOADS);
    await expect(installSkillCandidate(store, second, second.candidates[0]!, DOWNLOADS)).rejects.toMatchObject({
      code: 'exists',
      params: { id: 'pdf' },
    });
    expect(disk.files.get('pdf/old.txt')).toBe('old');
    expect(disk.trash).toEqual([]);
    const result = await installSkillCandidate(store, second, second.candidates[0]!, { ...DOWNLOADS, replace: true });
    expect(disk.trash).toEqual(['pdf']);
    expect(shell.callsOf('skills_remove_dir')).toEqual([]);
    expect(result.files.sort()).toEqual(['SKILL.md', 'logo.png']);
    expect(result.pkg).toMatchObject({ id: 'pdf', origin: 'import', body: expect.stringContaining('Version two.') });
    expect([...disk.files.keys()].filter((k) => k.startsWith('pdf/')).sort()).toEqual(['pdf/SKILL.md', 'pdf/logo.png']);
    expect(disk.files.get('pdf/logo.png')).toBe('bytes:137,80');
  });

  it('keeps a skill whose extra file failed, and writes the manual when its download failed', async () => {
    githubRepo('o', 'r', { 'x/SKILL.md': manual('x-tool'), 'x/run.sh': 'echo' });
    const found = await discoverSkills(store, 'o/r', DOWNLOADS);
    web.pages.set(`${RAW}/o/r/main/x/run.sh`, 500);
    web.pages.set(`${RAW}/o/r/main/x/SKILL.md`, 404);
    const result = await installSkillCandidate(store, found, found.candidates[0]!, { ...DOWNLOADS, id: 'My Tool' });
    expect(result.pkg.id).toBe('my-tool');
    expect(result.files).toEqual(['SKILL.md']);
    expect(result.skipped).toEqual([
      expect.stringMatching(/^SKILL\.md \(Not found: /),
      expect.stringMatching(/^run\.sh \(Request failed \(HTTP 500\)/),
    ]);
    expect(disk.files.get('my-tool/SKILL.md')).toContain('Do x-tool.');
  });

  it('installs a linked SKILL.md', async () => {
    web.pages.set('https://e.org/a/SKILL.md', manual('linked'));
    const found = await discoverSkills(store, 'https://e.org/a/SKILL.md', DOWNLOADS);
    const result = await installSkillCandidate(store, found, found.candidates[0]!, DOWNLOADS);
    expect(result).toMatchObject({ files: ['SKILL.md'], pkg: { id: 'linked' } });
  });

  it.each([
    ['workspace-board', 'bundledId'],
    ['  ', 'emptyId'],
  ])('refuses the id %j before writing anything', async (id, code) => {
    web.pages.set('https://e.org/a/SKILL.md', manual('fine'));
    const found = await discoverSkills(store, 'https://e.org/a/SKILL.md', DOWNLOADS);
    const candidate = { ...found.candidates[0]!, id: id.trim() ? id : '!!!' };
    await expect(installSkillCandidate(store, found, candidate, { ...DOWNLOADS, id })).rejects.toMatchObject({ code });
    expect(shell.callsOf('skills_remove_dir')).toEqual([]);
    expect(shell.callsOf('skills_write_file')).toEqual([]);
  });

  it('hands both steps to the controlled device when there is one', async () => {
    const ops: [string, unknown[]][] = [];
    store.setBackend({
      list: async () => [],
      op: async (name, args) => {
        ops.push([name, args]);
        return name === 'discoverSkills' ? { source: { kind: 'search' }, candidates: [], errors: [] } : { files: [] };
      },
    });
    const found = await discoverSkills(store, 'o/r', DOWNLOADS);
    await installSkillCandidate(store, found, { id: 'x' } as never, { ...DOWNLOADS, id: 'y' });
    expect(ops).toEqual([
      ['discoverSkills', ['o/r']],
      ['installSkillCandidate', [found, { id: 'x' }, { id: 'y' }]],
    ]);
    expect(web.asked).toEqual([]);
  });
});
